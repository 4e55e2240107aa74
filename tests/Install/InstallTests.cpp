/*
 * Runs the real install step of the build tree and inspects what it leaves on disk. Each test gets
 * a fresh temporary folder, installs into it through DESTDIR, and maps the prefix to its place in
 * there before looking at files. The desktop entry is checked twice, by the external validator and
 * by reading its keys, and the icons are compared with a fresh drawing of the glyph. Shell
 * commands go through one helper that returns exit status and output together.
 */
#include "support/QtTestApp.h"
#include "Views/Components/AppGlyph.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

using namespace murmelode;
namespace fs = std::filesystem;

namespace {

const std::string appId = "com.murmelode.Murmelode";

// Runs a shell command; its exit status, with stdout and stderr in `output`.
int shell(const std::string& command, std::string& output) {
    output.clear();
    // The redirection is glued to the end of the text, so it covers the last command only; pass a
    // single command. Its messages then show up in the failure text.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return -1;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    int status = ::pclose(pipe);
    // A command killed by a signal has no exit status and gives -1, the same as a pipe that could
    // not be opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Makes one shell word of any text. Inside single quotes only the quote itself is special, so it
// closes the string, adds an escaped quote and opens again: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The keys of a desktop entry's main group, as written.
std::map<std::string, std::string> desktopKeys(const fs::path& file) {
    std::ifstream in(file);
    std::map<std::string, std::string> keys;
    std::string line;
    bool inMain = false;
    while (std::getline(in, line)) {
        if (line.starts_with('[')) {
            // Keys of later groups must not count, or a second Exec further down would overwrite
            // the main one in the map.
            inMain = line == "[Desktop Entry]";
            continue;
        }
        auto eq = line.find('=');
        // Splits at the first equals sign, so a value may contain more of them. Nothing is trimmed
        // or unescaped, which lets the tests compare the exact text.
        if (inMain && eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtTestApp();
        // A writable array, as mkdtemp puts the chosen name over the X characters.
        char pattern[] = "/tmp/murmelode-install-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        destdir = pattern;
    }
    void TearDown() override {
        // The overload with an error code does not throw for file errors, so a failed clean-up
        // does not fail a test.
        std::error_code ec;
        fs::remove_all(destdir, ec);
    }

    // `cmake --install` of this build under `prefix`, into the temporary folder.
    void install(const std::string& prefix) {
        std::string output;
        // DESTDIR is put before the prefix when files are copied, while the prefix itself stays
        // what the installed program will see. That is why Exec can name /usr although the file
        // lies in the temporary folder.
        int status = shell("DESTDIR=" + quoted(destdir.string()) + " " + quoted(MURMELODE_CMAKE) + " --install " +
                               quoted(MURMELODE_BUILD_DIR) + " --prefix " + quoted(prefix),
                           output);
        // A failed ASSERT leaves only this helper, not the test that called it, so the tests
        // assert again that the files exist.
        ASSERT_EQ(status, 0) << output;
    }

    // The leading slash has to go: appending the absolute path /usr to another path would replace
    // it, and the checks would look at the real system.
    fs::path under(const std::string& prefix) const { return destdir / fs::path(prefix).relative_path(); }

    fs::path destdir;
};

TEST_F(InstallTest, TheProgramItsDesktopEntryAndItsIconsLandUnderThePrefix) {
    install("/usr");
    const fs::path root = under("/usr");

    auto program = root / "bin" / "murmelode";
    ASSERT_TRUE(fs::is_regular_file(program));
    EXPECT_EQ(::access(program.c_str(), X_OK), 0);

    auto entry = root / "share" / "applications" / (appId + ".desktop");
    ASSERT_TRUE(fs::is_regular_file(entry));
    std::string output;
    EXPECT_EQ(shell("desktop-file-validate " + quoted(entry.string()), output), 0) << output;
    EXPECT_EQ(output, "") << "no hints or warnings either";
    auto keys = desktopKeys(entry);
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Name"], "Murmelode");
    // The installed program, not the build's or the staging folder's copy.
    EXPECT_EQ(keys["Exec"], "/usr/bin/murmelode");
    EXPECT_EQ(keys["Icon"], appId);
    EXPECT_EQ(keys["Terminal"], "false");

    // The glyph tile at every hicolor size, drawn as the program draws it.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
        SCOPED_TRACE(size);
        auto file = root / "share" / "icons" / "hicolor" / (std::to_string(size) + "x" + std::to_string(size)) /
                    "apps" / (appId + ".png");
        QImage icon(QString::fromStdString(file.string()));
        // An unreadable or missing file gives a null image, so stop before any pixel is read.
        ASSERT_FALSE(icon.isNull()) << file;
        ASSERT_EQ(icon.size(), QSize(size, size));
        icon = icon.convertToFormat(QImage::Format_ARGB32);
        // Rounded corners: the very corner is see-through, the middle is solid.
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(icon.pixel(size - 1, size - 1)), 0);
        // The solid sample is centred across but lies an eighth of the way down: (8, 2) at 16
        // pixels, (256, 64) at 512.
        EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 8)), 255);
        QImage expected(size, size, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is read for the comparison.
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::Antialiasing);
            AppGlyph::paint(painter, QRectF(0, 0, size, size));
        }
        // PNG stores colours not multiplied by alpha. Bringing both images to the same such format
        // lets the comparison be exact, pixel by pixel.
        EXPECT_EQ(icon, expected.convertToFormat(QImage::Format_ARGB32));
    }
}

TEST_F(InstallTest, APrefixWithASpaceIsQuotedInTheEntrysExec) {
    // The space tests two kinds of quoting at once: the shell command that installs, and the
    // double quotes that Exec needs to keep the path one argument.
    const std::string prefix = "/opt/Meeting Tools";
    install(prefix);
    auto entry = under(prefix) / "share" / "applications" / (appId + ".desktop");
    ASSERT_TRUE(fs::is_regular_file(entry));
    std::string output;
    EXPECT_EQ(shell("desktop-file-validate " + quoted(entry.string()), output), 0) << output;
    EXPECT_EQ(desktopKeys(entry)["Exec"], "\"/opt/Meeting Tools/bin/murmelode\"");
    EXPECT_TRUE(fs::is_regular_file(under(prefix) / "bin" / "murmelode"));
}

}  // namespace
