#include "support/QtTestApp.h"
#include "Views/Components/AppGlyph.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>

using namespace murmelode;

namespace {

int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(AppGlyphTest, CornerRadiusAndSymbolSizeFollowTheTileSize) {
    struct Case {
        qreal size, radius, symbol;
    };
    const Case cases[] = {{30, 7.8, 15}, {44, 11.44, 22}, {0, 0, 0}, {128, 33.28, 64}};
    for (const auto& c : cases) {
        EXPECT_NEAR(AppGlyph::cornerRadius(c.size), c.radius, 1e-9) << c.size;
        EXPECT_NEAR(AppGlyph::symbolPointSize(c.size), c.symbol, 1e-9) << c.size;
    }
}

TEST(AppGlyphTest, TheWidgetIsExactlyItsSize) {
    test::qtTestApp();
    AppGlyph glyph(44);
    EXPECT_EQ(glyph.sizeHint(), QSize(44, 44));
    EXPECT_EQ(glyph.size(), QSize(44, 44));
    EXPECT_EQ(glyph.glyphSize(), 44);
}

TEST(AppGlyphTest, TheTileRunsFromBlueAtTheTopLeftToTealAtTheBottomRightWithAWhiteSymbol) {
    test::qtTestApp();
    QImage image = AppGlyph::pixmap(200).toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(200, 200));

    // Rounded corners: the very corner pixels stay clear.
    for (QPoint corner : {QPoint(0, 0), QPoint(199, 0), QPoint(0, 199), QPoint(199, 199)}) {
        EXPECT_EQ(qAlpha(image.pixel(corner)), 0) << corner.x() << "," << corner.y();
    }
    // Near the gradient's ends (inside the corner curve), its two colours.
    QColor topLeft = image.pixelColor(40, 40);
    QColor bottomRight = image.pixelColor(159, 159);
    EXPECT_LT(distance(topLeft, AppGlyph::gradientStart()), 60) << topLeft.name().toStdString();
    EXPECT_LT(distance(bottomRight, AppGlyph::gradientEnd()), 60) << bottomRight.name().toStdString();
    EXPECT_GT(distance(topLeft, bottomRight), 60);
    // Along the other diagonal, halfway between the two.
    QColor middle = image.pixelColor(40, 159);
    QColor mix((AppGlyph::gradientStart().red() + AppGlyph::gradientEnd().red()) / 2,
               (AppGlyph::gradientStart().green() + AppGlyph::gradientEnd().green()) / 2,
               (AppGlyph::gradientStart().blue() + AppGlyph::gradientEnd().blue()) / 2);
    EXPECT_LT(distance(middle, mix), 40) << middle.name().toStdString();
    // The edges are straight between the corners: fully covered at the middle of each edge.
    EXPECT_EQ(qAlpha(image.pixel(100, 0)), 255);
    EXPECT_EQ(qAlpha(image.pixel(0, 100)), 255);

    // The symbol: white, inside the central half, drawn on top of the tile.
    int white = 0;
    int whiteOutside = 0;
    for (int y = 0; y < 200; ++y) {
        for (int x = 0; x < 200; ++x) {
            QColor c = image.pixelColor(x, y);
            if (c.red() > 245 && c.green() > 245 && c.blue() > 245) {
                bool inside = x >= 50 && x < 150 && y >= 50 && y < 150;
                ++(inside ? white : whiteOutside);
            }
        }
    }
    EXPECT_GT(white, 2000);
    EXPECT_EQ(whiteOutside, 0);
}

TEST(AppGlyphTest, TheSymbolComesFilledAndAsOutline) {
    QRectF box(0, 0, 100, 100);
    QPainterPath filled = AppGlyph::symbolPath(box, true);
    QPainterPath outline = AppGlyph::symbolPath(box, false);
    EXPECT_TRUE(box.adjusted(-1, -1, 1, 1).contains(filled.boundingRect()));
    EXPECT_TRUE(box.adjusted(-1, -1, 1, 1).contains(outline.boundingRect()));
    // The filled one covers the disc around the waveform, the outline one leaves it open.
    EXPECT_TRUE(filled.contains(QPointF(50, 12)));
    EXPECT_FALSE(outline.contains(QPointF(50, 20)));
    EXPECT_TRUE(outline.contains(QPointF(50, 2)));
    // The bars are cut out of the filled one and drawn in the outline one.
    EXPECT_FALSE(filled.contains(QPointF(50, 50)));
    EXPECT_TRUE(outline.contains(QPointF(50, 50)));
}

TEST(AppGlyphTest, TheIconHoldsTheUsualSizes) {
    test::qtTestApp();
    QIcon icon = AppGlyph::icon();
    auto sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(22, 22)));
    EXPECT_TRUE(sizes.contains(QSize(256, 256)));
}

}  // namespace
