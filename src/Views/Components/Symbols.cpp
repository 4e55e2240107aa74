/*
 * Turns a design name into pixels: the name table gives a theme icon, or an empty string for
 * shapes drawn in code, lookUp() finds that icon's SVG in the search folders, and paint() renders
 * and tints it. pixmap(), icon() and SymbolView all draw through paint(), so a symbol has the same
 * shape everywhere. The folder list and the cache of found files are shared by all threads under
 * one mutex. Parsed drawings are kept without a lock, since only the application's thread reaches
 * them.
 */
#include "Views/Components/Symbols.h"

#include "Views/Components/AppGlyph.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QThread>

#include <array>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace murmelode {

namespace {

// Design name → theme icon (without "-symbolic"). Empty: drawn by the program.
const std::map<std::string, QString, std::less<>>& table() {
    // The transparent comparator lets find() take a string_view without building a std::string.
    // The map is const once built, so it is read from any thread without the mutex.
    static const std::map<std::string, QString, std::less<>> names{
        {"record.circle", "media-record"},
        {"record.circle.fill", "media-record"},
        {"pause.circle.fill", "media-playback-pause"},
        {"play.circle.fill", "media-playback-start"},
        {"pause.fill", "media-playback-pause"},
        {"play.fill", "media-playback-start"},
        {"stop.fill", "media-playback-stop"},
        {"gobackward.15", "media-seek-backward"},
        {"goforward.15", "media-seek-forward"},
        {"video.fill", "camera-video"},
        {"video.slash.fill", "camera-disabled"},
        {"mic.fill", "audio-input-microphone"},
        {"mic.slash.fill", "microphone-disabled"},
        {"waveform.badge.mic", "audio-input-microphone"},
        {"accessibility", "preferences-desktop-accessibility"},
        {"speaker.wave.2.fill", "audio-volume-high"},
        {"person.3.fill", "system-users"},
        {"macwindow", "focus-windows"},
        {"rectangle.inset.filled.on.rectangle", "video-display"},
        {"rectangle.dashed.badge.record", "screen-shared"},
        {"gearshape", "emblem-system"},
        {"exclamationmark.triangle", "dialog-warning"},
        {"exclamationmark.triangle.fill", "dialog-warning"},
        {"exclamationmark.circle.fill", "emblem-important"},
        {"exclamationmark.bubble", "emblem-important"},
        {"lock.trianglebadge.exclamationmark.fill", "channel-insecure"},
        {"lock.shield", "security-medium"},
        {"checkmark.shield.fill", "security-high"},
        {"checkmark.seal.fill", "emblem-ok"},
        {"checkmark.circle.fill", "emblem-default"},
        {"text.quote", "format-justify-left"},
        {"text.bubble", "user-available"},
        {"info.circle", "help-about"},
        {"bell.badge.fill", "preferences-system-notifications"},
        {"hourglass", "preferences-system-time"},
        {"trash", "user-trash"},
        {"trash.fill", "user-trash"},
        {"folder", "folder"},
        {"folder.fill", "folder"},
        {"books.vertical", "accessories-dictionary"},
        {"icloud.and.arrow.up", "send-to"},
        {"icloud.and.arrow.up.fill", "send-to"},
        {"externaldrive.badge.icloud", "folder-remote"},
        {"square.and.arrow.up", "document-send"},
        {"arrow.clockwise", "view-refresh"},
        {"pencil", "document-edit"},
        {"key", "dialog-password"},
        {"xmark", "window-close"},
        {"magnifyingglass", "edit-find"},
        {"waveform", ""},
        {"waveform.badge.ellipsis", ""},
        {Symbols::appGlyph, ""},
        {Symbols::appGlyphFilled, ""},
    };
    return names;
}

// Guards both paths() and fileCache(), which hand out bare references: hold it for as long as
// either is used. It is not recursive, so code that holds it must call paths(), not searchPaths(),
// which would lock again.
std::mutex& pathsMutex() {
    static std::mutex m;
    return m;
}

// The environment is read once, at the first call; later changes to it have no effect. Unset and
// empty both give the two standard folders, and empty parts are dropped: "/a::/b" becomes
// "/a/icons" and "/b/icons".
QStringList& paths() {
    static QStringList list = [] {
        QStringList result;
        const char* env = std::getenv("XDG_DATA_DIRS");
        QString dirs = env && *env ? QString::fromLocal8Bit(env) : QStringLiteral("/usr/local/share:/usr/share");
        for (const QString& dir : dirs.split(':', Qt::SkipEmptyParts)) result << dir + QStringLiteral("/icons");
        return result;
    }();
    return list;
}

// Icon name to SVG path. An empty path is a remembered miss, so an icon installed while the
// program runs is not noticed until setSearchPaths() clears the map.
std::map<QString, QString>& fileCache() {
    static std::map<QString, QString> cache;
    return cache;
}

// The theme's layouts: "scalable/<context>" (older) and "symbolic/<context>".
QString lookUp(const QString& icon) {
    // Held through the whole folder scan: a second thread asking meanwhile waits, then finds the
    // answer in the cache if it wanted the same icon.
    std::lock_guard lock(pathsMutex());
    auto cached = fileCache().find(icon);
    if (cached != fileCache().end()) return cached->second;
    QString found;
    const QString file = icon + QStringLiteral("-symbolic.svg");
    // The first hit wins: folders in list order, then "scalable" before "symbolic", then contexts
    // by name. A hit looks like <root>/Adwaita/symbolic/<context>/media-record-symbolic.svg.
    for (const QString& root : paths()) {
        for (const char* layout : {"scalable", "symbolic"}) {
            QDir base(root + '/' + Symbols::themeName() + '/' + QLatin1String(layout));
            if (!base.exists()) continue;
            for (const QString& context : base.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
                QFileInfo candidate(base.filePath(context + '/' + file));
                if (candidate.isFile()) {
                    found = candidate.absoluteFilePath();
                    break;
                }
            }
            // The break above leaves only the context loop, so each outer loop has to test for a
            // hit itself; otherwise a later folder could replace an earlier one's file.
            if (!found.isEmpty()) break;
        }
        if (!found.isEmpty()) break;
    }
    // Stored also when nothing was found, so a missing icon costs one scan and not one per
    // repaint.
    fileCache()[icon] = found;
    return found;
}

// The waveform's bars, as on the app glyph.
constexpr std::array<qreal, 5> barHeights{0.32, 0.62, 0.92, 0.55, 0.28};

void paintBars(QPainter& p, const QRectF& box, const QColor& color) {
    // Five bars and the four gaps between them share one width, nine parts in all. A box 18 wide
    // gives a pitch of 2, with bars at 0, 4, 8, 12 and 16, the last ending on the box's right
    // edge.
    qreal pitch = box.width() / (barHeights.size() * 2 - 1);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    for (std::size_t i = 0; i < barHeights.size(); ++i) {
        qreal h = box.height() * barHeights[i];
        QRectF bar(box.left() + pitch * 2 * i, box.center().y() - h / 2, pitch, h);
        p.drawRoundedRect(bar, pitch / 2, pitch / 2);
    }
}

}  // namespace

namespace Symbols {

QString themeName() { return QStringLiteral("Adwaita"); }

QStringList searchPaths() {
    std::lock_guard lock(pathsMutex());
    return paths();
}

void setSearchPaths(const QStringList& list) {
    // The list and the cache change under one lock; otherwise a look-up in between could return a
    // file from the old folders.
    std::lock_guard lock(pathsMutex());
    paths() = list;
    fileCache().clear();
}

std::vector<std::string> knownNames() {
    std::vector<std::string> result;
    for (const auto& [name, icon] : table()) result.push_back(name);
    return result;
}

// Drawn and unknown names both come back empty here; isDrawn() tells them apart by whether the
// table has the name.
QString themeIconName(std::string_view name) {
    auto it = table().find(name);
    return it == table().end() ? QString() : it->second;
}

bool isDrawn(std::string_view name) {
    auto it = table().find(name);
    return it != table().end() && it->second.isEmpty();
}

QString filePath(std::string_view name) {
    QString icon = themeIconName(name);
    return icon.isEmpty() ? QString() : lookUp(icon);
}

bool resolves(std::string_view name) { return isDrawn(name) || !filePath(name).isEmpty(); }

namespace {

// Reading and parsing a theme's file is most of the cost of a symbol, and an icon
// is drawn at six sizes: the application's thread keeps each file's parsed
// drawing (a renderer belongs to the thread that made it).
void renderFile(const QString& file, QPainter& painter) {
    // Another thread, or a call before the application exists, parses the file anew into a
    // temporary renderer, because the kept ones belong to the application's thread.
    if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        QSvgRenderer(file).render(&painter);
        return;
    }
    // Allocated and never deleted, so no renderer is destroyed during static destruction, after
    // the application object has gone. Keys are full paths, so a change of search folders cannot
    // mix up drawings; a file replaced on disk keeps its old drawing.
    static auto* renderers = new std::map<QString, std::unique_ptr<QSvgRenderer>>;
    auto& renderer = (*renderers)[file];
    if (!renderer) renderer = std::make_unique<QSvgRenderer>(file);
    renderer->render(&painter);
}

}  // namespace

void paint(QPainter& painter, const QRectF& box, std::string_view name, const QColor& color) {
    if (box.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    qreal edge = std::min(box.width(), box.height());
    // The largest centred square: a box of 30 by 20 gives an edge of 20, inset by 5 on the left
    // and right.
    QRectF square(box.center().x() - edge / 2, box.center().y() - edge / 2, edge, edge);
    if (name == appGlyph || name == appGlyphFilled) {
        AppGlyph::paintSymbol(painter, square, name == appGlyphFilled, color);
    } else if (name == "waveform") {
        paintBars(painter, square.adjusted(edge * 0.08, edge * 0.1, -edge * 0.08, -edge * 0.1), color);
    } else if (name == "waveform.badge.ellipsis") {
        // The bars keep to the top left, 80% of the width and 75% of the height, which leaves the
        // bottom strip to the dots.
        paintBars(painter, QRectF(square.left(), square.top(), edge * 0.8, edge * 0.75), color);
        // With an edge of 100 the dots are 16 wide and start at 36, 60 and 84, the last one
        // touching the right edge. They are filled with the brush, and without the pen, that
        // paintBars() has just set.
        qreal dot = edge * 0.16;
        for (int i = 0; i < 3; ++i)
            painter.drawEllipse(QRectF(square.right() - dot * (3 - i) * 1.5 + dot * 0.5, square.bottom() - dot, dot, dot));
    } else {
        QString file = filePath(name);
        // An unknown name and a theme file that isn't installed both end here with nothing drawn.
        if (!file.isEmpty()) {
            qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
            QSize pixels = (square.size() * dpr).toSize();
            // Rendered at device resolution, so 16 logical pixels at a ratio of 2 make a 32 by 32
            // image; at least 1 by 1, since a painter cannot open on an empty image. The separate
            // image is needed because the tinting below replaces the colour of whatever is already
            // there, which on the target would include the background.
            QImage image(pixels.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                // The inner scope ends this painter before the image is changed and drawn.
                QPainter ip(&image);
                renderFile(file, ip);
                // Symbolic icons are one colour: keep their shape, take ours.
                ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
                ip.fillRect(image.rect(), color);
            }
            image.setDevicePixelRatio(dpr);
            painter.drawImage(square, image);
        }
    }
    // Gives the caller back its own pen, brush and render hints, which the branches above change.
    painter.restore();
}

QPixmap pixmap(std::string_view name, int pixels, const QColor& color, qreal devicePixelRatio) {
    // `pixels` is a logical size: 24 at a ratio of 1.5 allocates 36 by 36. The ratio is set before
    // the painter opens, so the box passed to paint() stays 24 wide.
    QPixmap result(QSize(pixels, pixels) * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter p(&result);
    paint(p, QRectF(0, 0, pixels, pixels), name, color);
    return result;
}

QIcon icon(std::string_view name, const QColor& color) {
    QIcon result;
    // Each size is rendered now, at a ratio of 1 and in this colour; a change of colour or
    // appearance needs a new icon.
    for (int size : {16, 22, 24, 32, 48, 64}) result.addPixmap(pixmap(name, size, color));
    return result;
}

void tag(QObject* object, std::string_view name) {
    // The size is passed along because a string_view need not end in a null character.
    object->setProperty(property, QString::fromUtf8(name.data(), qsizetype(name.size())));
}

// An object that was never tagged gives an empty string.
std::string nameOf(const QObject* object) { return object->property(property).toString().toStdString(); }

}  // namespace Symbols

SymbolView::SymbolView(std::string_view name, int pixels, const QColor& color, QWidget* parent)
    : QWidget(parent), name_(name), pixels_(pixels), color_(color) {
    Symbols::tag(this, name_);
    setFixedSize(pixels, pixels);
    setAttribute(Qt::WA_TranslucentBackground);
}

// The property is renewed together with the name, so nameOf() matches what is painted. A name the
// table lacks is accepted and paints nothing.
void SymbolView::setSymbol(std::string_view name) {
    if (name_ == name) return;
    name_ = std::string(name);
    Symbols::tag(this, name_);
    update();
}

void SymbolView::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    Symbols::paint(p, QRectF(rect()), name_, color_);
}

}  // namespace murmelode
