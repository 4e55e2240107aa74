/*
 * Checks that symbol names used by the application lead to something that can be drawn. A name is
 * either mapped to an icon of the theme, found as an SVG file in the search paths, or drawn by
 * code without a file. The tests follow both ways from the name to the tinted pixels and to the
 * widget that carries the name. The search paths are shared by the process, so the test that
 * changes them restores them.
 */
#include "Core/Recording.h"
#include "Views/Components/Symbols.h"
#include "support/QtTestApp.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

using namespace murmelode;

namespace {

// Every symbol the windows show.
const char* const usedSymbols[] = {
    "record.circle", "record.circle.fill", "pause.circle.fill", "play.circle.fill", "pause.fill", "play.fill",
    "stop.fill", "gobackward.15", "goforward.15", "video.fill", "video.slash.fill", "mic.fill", "mic.slash.fill",
    "waveform.badge.mic", "accessibility", "speaker.wave.2.fill", "person.3.fill", "macwindow",
    "rectangle.inset.filled.on.rectangle",
    "rectangle.dashed.badge.record", "gearshape", "exclamationmark.triangle", "exclamationmark.triangle.fill",
    "exclamationmark.circle.fill", "exclamationmark.bubble", "lock.trianglebadge.exclamationmark.fill", "lock.shield",
    "checkmark.shield.fill", "checkmark.seal.fill", "checkmark.circle.fill", "text.quote", "text.bubble",
    "info.circle", "bell.badge.fill", "hourglass", "trash", "trash.fill", "folder", "folder.fill", "books.vertical",
    "icloud.and.arrow.up", "icloud.and.arrow.up.fill", "externaldrive.badge.icloud", "square.and.arrow.up",
    "arrow.clockwise", "pencil", "key", "xmark", "waveform", "waveform.badge.ellipsis", Symbols::appGlyph,
    Symbols::appGlyphFilled,
};

TEST(SymbolTest, EverySymbolTheWindowsUseResolves) {
    test::qtTestApp();
    auto known = Symbols::knownNames();
    for (const char* name : usedSymbols) {
        // Having a mapping and resolving are checked apart, because a mapped name can still fail
        // when its icon is not in the search paths.
        EXPECT_NE(std::find(known.begin(), known.end(), name), known.end()) << name << " has no mapping";
        EXPECT_TRUE(Symbols::resolves(name)) << name << " -> " << Symbols::themeIconName(name).toStdString();
    }
    // The other direction: mapped names must resolve even if the list above does not use them.
    for (const auto& name : known) EXPECT_TRUE(Symbols::resolves(name)) << name;
}

TEST(SymbolTest, TheSourcesSymbolsResolve) {
    for (auto source : {RecordingSource::zoom, RecordingSource::systemAudio, RecordingSource::inPerson})
        EXPECT_TRUE(Symbols::resolves(symbol(source))) << symbol(source);
}

TEST(SymbolTest, MappedNamesComeFromTheSymbolicIconsOfTheNamedTheme) {
    struct Case {
        const char* name;
        const char* icon;
    };
    const Case cases[] = {{"record.circle", "media-record"}, {"mic.slash.fill", "microphone-disabled"},
                          {"gobackward.15", "media-seek-backward"}, {"gearshape", "emblem-system"},
                          {"checkmark.circle.fill", "emblem-default"}, {"xmark", "window-close"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Symbols::themeIconName(c.name).toStdString(), c.icon);
        QString file = Symbols::filePath(c.name);
        // For record.circle the icon is media-record, so the path must end in
        // "/media-record-symbolic.svg". The leading slash makes the whole file name match and not
        // just its tail.
        EXPECT_TRUE(file.endsWith(QStringLiteral("/") + c.icon + "-symbolic.svg")) << file.toStdString();
        EXPECT_TRUE(file.contains(QStringLiteral("/Adwaita/"))) << file.toStdString();
    }
    EXPECT_FALSE(Symbols::resolves("no.such.symbol"));
    // A drawn symbol has no theme icon, so an empty name here is expected and isDrawn tells it
    // from an unknown one.
    EXPECT_TRUE(Symbols::themeIconName("waveform").isEmpty());
    EXPECT_TRUE(Symbols::isDrawn("waveform"));
}

TEST(SymbolTest, OnlyTheConfiguredFoldersAreSearched) {
    test::qtTestApp();
    // Kept so that the last lines can put the shared paths back for the tests that follow.
    QStringList before = Symbols::searchPaths();
    QTemporaryDir empty;
    Symbols::setSearchPaths({empty.path()});
    EXPECT_FALSE(Symbols::resolves("mic.fill"));
    EXPECT_TRUE(Symbols::resolves("waveform"));  // drawn, needs no theme
    Symbols::setSearchPaths(before);
    // The same name failed a moment ago, so this also shows that a miss is not remembered once the
    // paths change.
    EXPECT_TRUE(Symbols::resolves("mic.fill"));
}

TEST(SymbolTest, SymbolsAreTintedWhenDrawn) {
    test::qtTestApp();
    for (const char* name : {"mic.fill", "waveform", Symbols::appGlyph}) {
        QImage image = Symbols::pixmap(name, 32, QColor(255, 0, 0)).toImage().convertToFormat(QImage::Format_ARGB32);
        int painted = 0, offColour = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                QColor c = image.pixelColor(x, y);
                // Pixels less than half opaque are soft edges, where rounding can distort the
                // colour, so they are not judged.
                if (c.alpha() < 128) continue;
                ++painted;
                if (c.green() > 40 || c.blue() > 40) ++offColour;
            }
        // Without this an empty picture would pass, as it has no pixel of a wrong colour either.
        // The image has 1024 pixels at 32 by 32.
        EXPECT_GT(painted, 30) << name;
        EXPECT_EQ(offColour, 0) << name;
    }
}

TEST(SymbolTest, AWidgetShowingASymbolCarriesItsName) {
    test::qtTestApp();
    SymbolView view("mic.fill", 16, Qt::black);
    EXPECT_EQ(Symbols::nameOf(&view), "mic.fill");
    // Changing the symbol must also renew the stored name, or lookups by name would find the old
    // one.
    view.setSymbol("mic.slash.fill");
    EXPECT_EQ(view.property(Symbols::property).toString(), QStringLiteral("mic.slash.fill"));
    EXPECT_EQ(view.size(), QSize(16, 16));
}

}  // namespace
