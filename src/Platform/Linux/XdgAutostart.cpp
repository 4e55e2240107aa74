/*
 * Turns launch at login on by writing a desktop entry and off by deleting it; the file itself is
 * the only record of the state. setEnabled finds the program's path, has desktopEntry build the
 * text and then writes it, while isEnabled reads the file back through GLib. A path passes through
 * two layers of escaping, first as an Exec argument and then as a string value.
 */
#include "Platform/Linux/XdgAutostart.h"

#include "BuildInfo.h"
#include "Core/AtomicFile.h"
#include "Core/Text.h"
#include "Platform/Linux/XdgDirectories.h"

#include <glib.h>

#include <memory>
#include <stdexcept>
#include <system_error>

namespace murmelode {

namespace fs = std::filesystem;

namespace {

struct KeyFileDeleter {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};

// Characters that force an Exec argument into quotes. "%" is absent because it is doubled instead,
// quoted or not.
constexpr std::string_view reservedInExec = " \t\n\"'\\><~|&;$*?#()`";

}  // namespace

XdgAutostart::XdgAutostart() : XdgAutostart(Options{}) {}

// The program path is not filled in here: setEnabled looks it up at each call, so it follows an
// executable replaced in the meantime.
XdgAutostart::XdgAutostart(Options options) : options_(std::move(options)) {
    if (options_.configHome.empty()) options_.configHome = Xdg::configHome();
    if (options_.appId.empty()) options_.appId = MURMELODE_BUNDLE_ID;
}

fs::path XdgAutostart::file() const { return options_.configHome / "autostart" / (options_.appId + ".desktop"); }

fs::path XdgAutostart::ownExecutable() {
    std::error_code ec;
    // A failed read gives an empty path, which setEnabled refuses.
    std::string path = fs::read_symlink("/proc/self/exe", ec).string();
    // After a package update the running file is gone; the new one has its name.
    constexpr std::string_view deleted = " (deleted)";
    if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
    return path;
}

std::string XdgAutostart::execArgument(std::string_view argument) {
    if (!Text::isValidUtf8(argument)) throw std::invalid_argument("the program's path is not valid UTF-8");
    // An empty argument must be written as "" or it would vanish from the command line.
    bool quote = argument.empty();
    // Unsigned, so that UTF-8 bytes from 0x80 up do not turn negative and pass for control
    // characters.
    for (unsigned char c : argument) {
        if (c < 0x20 || c == 0x7f) throw std::invalid_argument("the program's path holds a control character");
        if (reservedInExec.find(static_cast<char>(c)) != std::string_view::npos) quote = true;
    }
    std::string out;
    if (quote) out.push_back('"');
    for (char c : argument) {
        // These four are all in reservedInExec, so quoting is already on whenever one occurs. For
        // example, /opt/a b/5% becomes "/opt/a b/5%%", with the quotes.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
        out.push_back(c);
        if (c == '%') out.push_back('%');
    }
    if (quote) out.push_back('"');
    return out;
}

std::string XdgAutostart::escapeValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case ' ':
                // Only a leading space would be lost.
                out += i == 0 ? "\\s" : " ";
                break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string XdgAutostart::desktopEntry(const fs::path& program, std::string_view name) {
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + escapeValue(name) + "\n";
    // The order matters: a reader undoes the value escapes first and the Exec quoting second.
    // /opt/a$b becomes "/opt/a\$b" as an argument and "/opt/a\\$b" in the file.
    text += "Exec=" + escapeValue(execArgument(program.string())) + "\n";
    text += "Terminal=false\n";
    return text;
}

bool XdgAutostart::isEnabled() {
    const fs::path path = file();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    std::unique_ptr<GKeyFile, KeyFileDeleter> keys(g_key_file_new());
    if (!g_key_file_load_from_file(keys.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
    if (!g_key_file_has_group(keys.get(), "Desktop Entry")) return false;
    // A hidden entry is one the session ignores.
    return !g_key_file_get_boolean(keys.get(), "Desktop Entry", "Hidden", nullptr);
}

void XdgAutostart::setEnabled(bool enabled) {
    const fs::path path = file();
    if (!enabled) {
        std::error_code ec;
        // Removing a file that does not exist is no error, so disabling twice is fine.
        fs::remove(path, ec);
        if (ec) throw std::system_error(ec, "cannot remove " + path.string());
        return;
    }
    const fs::path program = options_.program.empty() ? ownExecutable() : options_.program;
    if (program.empty() || !program.is_absolute()) throw std::invalid_argument("the program's own path is not known");
    // Built before the disk is touched, so a refused path leaves no folder and no changed entry
    // behind.
    const std::string text = desktopEntry(program, options_.name);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) throw std::system_error(ec, "cannot create " + path.parent_path().string());
    writeFileAtomically(path, text);
}

}  // namespace murmelode
