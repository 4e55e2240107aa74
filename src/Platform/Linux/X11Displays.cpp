/*
 * Reads the X server's monitors and works out how many pixels make up a point. Monitors come from
 * RandR where it is recent enough, or else from the root screen as a whole, and each gets an id
 * hashed from its name. The scale comes from a text property of the root window, parsed by a
 * function that needs no server. All replies of one monitor read share a single deadline, so the
 * limit covers the read as a whole.
 */
#include "Platform/Linux/X11Displays.h"

#include "Core/Text.h"

#include <xcb/randr.h>

#include <algorithm>
#include <charconv>

namespace murmelode::X11Displays {

std::uint32_t displayID(std::string_view monitorName) {
    // FNV-1a: simple, and the same everywhere.
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : monitorName) {
        hash ^= c;
        hash *= 16777619u;
    }
    // Zero is the default displayID of X11Monitor, so a hash of 0 is moved to 1.
    return hash == 0 ? 1 : hash;
}

std::vector<X11Monitor> monitors(XcbConnection& connection) {
    auto* c = connection.get();
    auto deadline = connection.deadline();
    std::vector<X11Monitor> result;

    if (connection.hasExtension(&xcb_randr_id)) {
        auto version =
            connection.wait<xcb_randr_query_version_reply_t>(xcb_randr_query_version(c, 1, 5).sequence, deadline);
        // The monitor request came with RandR 1.5: 1.4 fails this test, while 2.0 passes by its
        // major number.
        if (version && (version->major_version > 1 || version->minor_version >= 5)) {
            auto reply = connection.wait<xcb_randr_get_monitors_reply_t>(
                xcb_randr_get_monitors(c, connection.root(), 1).sequence, deadline);
            // The name requests are all sent before the first reply is awaited, which saves a
            // round trip per monitor. Entry i here belongs to result[i], so nothing may be erased
            // from result until the names are filled in.
            std::vector<unsigned int> nameCookies;
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                X11Monitor m;
                m.x = it.data->x;
                m.y = it.data->y;
                m.width = it.data->width;
                m.height = it.data->height;
                m.primary = it.data->primary != 0;
                result.push_back(m);
                nameCookies.push_back(xcb_get_atom_name(c, it.data->name).sequence);
            }
            for (std::size_t i = 0; i < result.size(); ++i) {
                auto name = connection.wait<xcb_get_atom_name_reply_t>(nameCookies[i], deadline);
                result[i].name = Text::sanitizeUtf8(
                    std::string_view(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get())));
            }
        }
    }
    // Monitors without a size are not filmed.
    std::erase_if(result, [](const X11Monitor& m) { return m.width <= 0 || m.height <= 0; });
    // Also reached when RandR listed only monitors without a size. The position stays at 0, 0, the
    // root window's corner.
    if (result.empty()) {
        X11Monitor m;
        m.name = "screen";
        m.width = connection.screen()->width_in_pixels;
        m.height = connection.screen()->height_in_pixels;
        result.push_back(m);
    }
    // Done last, so the fallback screen gets its id the same way.
    for (auto& m : result) m.displayID = displayID(m.name);
    return result;
}

std::optional<X11Monitor> mainMonitor(const std::vector<X11Monitor>& monitors) {
    for (const auto& m : monitors) {
        if (m.primary) return m;
    }
    if (monitors.empty()) return std::nullopt;
    return monitors.front();
}

double pixelsPerPointFromResources(std::string_view resources) {
    constexpr std::string_view key = "Xft.dpi:";
    std::size_t start = 0;
    while (start < resources.size()) {
        auto end = resources.find('\n', start);
        if (end == std::string_view::npos) end = resources.size();
        auto line = resources.substr(start, end - start);
        // After a last line without a newline this is one past the size, which ends the loop.
        start = end + 1;
        if (!line.starts_with(key)) continue;
        auto value = line.substr(key.size());
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        double dpi = 0;
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), dpi);
        // Written as a negation so that a NaN, which from_chars accepts, also gives 1.
        if (ec != std::errc() || !(dpi > 0)) return 1.0;
        // 144 gives 1.5; 72 would give 0.75 and is raised to 1; 480 would give 5 and is cut to 4.
        return std::clamp(dpi / 96.0, 1.0, 4.0);
    }
    return 1.0;
}

double pixelsPerPoint(XcbConnection& connection) {
    auto* c = connection.get();
    // The length counts 32-bit units, so up to 262144 bytes are read.
    auto reply = connection.wait<xcb_get_property_reply_t>(
        xcb_get_property(c, 0, connection.root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 16).sequence,
        connection.deadline());
    // A property that isn't set comes back with format 0 and so gives 1.
    if (!reply || reply->format != 8) return 1.0;
    std::string_view text(static_cast<const char*>(xcb_get_property_value(reply.get())),
                          static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    return pixelsPerPointFromResources(text);
}

}  // namespace murmelode::X11Displays
