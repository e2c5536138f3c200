#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace wrenly {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
/// Owns one reference of a GObject.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GVariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GMainLoopUnref {
    void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using GMainLoopPtr = std::unique_ptr<GMainLoop, GMainLoopUnref>;

struct GSourceDestroy {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
/// Owns an attached event source: dropping it detaches the source from its context.
using GSourcePtr = std::unique_ptr<GSource, GSourceDestroy>;

/// An out-parameter for GLib calls that hands the error to a GErrorPtr on scope exit.
class GErrorSlot {
public:
    explicit GErrorSlot(GErrorPtr& owner) : m_owner(owner) {}
    ~GErrorSlot() { m_owner.reset(m_raw); }
    GErrorSlot(const GErrorSlot&) = delete;
    GErrorSlot& operator=(const GErrorSlot&) = delete;
    operator GError**() { return &m_raw; }

private:
    GErrorPtr& m_owner;
    GError* m_raw = nullptr;
};

}  // namespace wrenly
