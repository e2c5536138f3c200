// Records the installed desktop module's path in the installed wrenly-notifier, where the build
// recorded the build tree's module (desktop-loader/desktop_module_path.hpp). cmake --install runs it on
// the installed copy, with the module's path under the prefix of that install.
//   record_module_path PROGRAM MODULE

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop-loader/desktop_module_path.hpp"

namespace {

int failure(const std::string& reason) {
    std::fprintf(stderr, "record_module_path: %s\n", reason.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return failure("usage: record_module_path PROGRAM MODULE");
    const std::string program = argv[1];
    const std::string module = argv[2];
    if (module.empty() || module.front() != '/') return failure("the module's path " + module + " is not absolute");
    if (module.size() >= wrenly::kModulePathRoom) return failure("the module's path " + module + " is too long");

    std::fstream file(program, std::ios::in | std::ios::out | std::ios::binary);
    if (!file) return failure("cannot open " + program);
    const std::string content{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::string marker = WRENLY_MODULE_PATH_MARKER;
    const size_t found = content.find(marker);
    if (found == std::string::npos || content.find(marker, found + 1) != std::string::npos) {
        return failure(program + " does not hold exactly one record of the module's path");
    }
    std::string record = module;
    record.resize(wrenly::kModulePathRoom, '\0');
    file.clear();
    file.seekp(static_cast<std::streamoff>(found + marker.size()));
    file.write(record.data(), static_cast<std::streamsize>(record.size()));
    file.flush();
    if (!file) return failure("cannot write " + program);
    return 0;
}
