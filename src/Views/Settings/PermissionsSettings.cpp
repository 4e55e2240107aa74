/*
 * Draws the Permissions page and keeps it in step with the shared permissions object. The
 * constructor builds the header, one row for each entry of permissionRows() and the footer
 * buttons, and ties header and rows to the change signals of the statuses they show. While the
 * page is visible the model refreshes the permissions; a changed status then signals its row,
 * which works out its look afresh. A click only sends the request, and the row changes when the
 * new status arrives.
 */
#include "Views/Settings/PermissionsSettings.h"

#include "Async/Executor.h"
#include "Views/Components/Text.h"
#include "Views/Settings/SettingsForm.h"

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace murmelode {

using namespace settings;
using Status = Permissions::Status;

namespace {

// The row's icon: the symbol in white on a rounded tile of the status colour.
class PermissionTile : public QWidget {
public:
    explicit PermissionTile(std::string_view symbol) : symbol_(symbol) {
        setFixedSize(28, 28);
        Symbols::tag(this, symbol_);
    }
    // The colour is used only when painting, so update() has to schedule a repaint. The "tint"
    // property makes the current colour readable from outside, in the form "#rrggbb".
    void setColor(const QColor& color) {
        color_ = color;
        setProperty("tint", color.name());
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 7, 7);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, color_.lighter(118));
        gradient.setColorAt(1, color_);
        painter.fillPath(path, gradient);
        // The symbol is centred: a margin of 7 on each side of the 28 pixel tile leaves 28 - 2 * 7
        // = 14 for it.
        Symbols::paint(painter, QRectF(7, 7, 14, 14), symbol_, Qt::white);
    }

private:
    std::string symbol_;
    QColor color_ = Style::color(SystemColor::orange);
};

QPushButton* prominentButton(std::string_view title) {
    auto* button = new QPushButton(buttonText(title));
    button->setAutoDefault(false);
    // The prominent bordered look: white text on the accent colour.
    const QColor accent = Style::color(SystemColor::blue);
    // Both colours go into one arg() call: %1 is the accent and %2 its darker shade, used for the
    // border and for the pressed background. A pressed button therefore blends with its border.
    button->setStyleSheet(QStringLiteral("QPushButton { color: white; background-color: %1; border: 1px solid %2;"
                                         " border-radius: 5px; padding: 3px 10px; }"
                                         "QPushButton:pressed { background-color: %2; }")
                              .arg(accent.name(), accent.darker(125).name()));
    return button;
}

}  // namespace

// The names are prefixes of the rows' object names: "microphone" gives "microphoneRow",
// "microphoneTile", "microphoneAllowed" and "microphoneButton". Changing one renames all four
// widgets of that row.
const char* PermissionsSettings::kindName(PermissionKind kind) {
    switch (kind) {
        case PermissionKind::microphone: return "microphone";
        case PermissionKind::screenRecording: return "screenRecording";
        case PermissionKind::accessibility: return "accessibility";
        case PermissionKind::speechRecognition: return "speechRecognition";
        case PermissionKind::notifications: return "notifications";
    }
    return "permission";
}

PermissionsSettings::PermissionsSettings(std::shared_ptr<Permissions> permissions, std::shared_ptr<Executor> executor,
                                         QWidget* parent)
    : QWidget(parent), permissions_(permissions), model_(permissions, executor ? executor : mainExecutor()) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new SettingsForm;
    outer->addWidget(form);
    // Null permissions have already made model_ throw. The lambdas that capture `p` rely on
    // permissions_ to keep the object alive.
    Permissions& p = *permissions_;

    // Header
    auto* statusSection = form->addSection();
    auto [headerRow, headerLayout] = statusSection->addHorizontalRow();
    headerRow->setObjectName(QStringLiteral("permissionsHeader"));
    headerLayout->setSpacing(12);
    headerLayout->setContentsMargins(0, 8, 0, 8);
    auto* shield = new SymbolView("", 30, Style::color(SystemColor::orange));
    headerLayout->addWidget(shield, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* title = makePlainLabel("", TextStyle::headline, SystemColor::primary);
    title->setObjectName(QStringLiteral("permissionsHeaderTitle"));
    auto* text = makeWrappingLabel("", TextStyle::callout, SystemColor::secondary, "permissionsHeaderText");
    texts->addWidget(title);
    texts->addWidget(text);
    headerLayout->addLayout(texts, 1);
    auto showHeader = [shield, title, text, &p] {
        auto header = permissionsHeader(p.microphone(), p.screenRecording());
        shield->setSymbol(header.symbol);
        shield->setColor(tintColor(header.tint));
        setPlainText(title, header.title);
        setPlainText(text, header.text);
    };
    showHeader();
    // Only these two statuses are inputs of permissionsHeader(), so the header does not listen to
    // the three optional permissions.
    onChange(headerRow, p.microphone.changed(), showHeader);
    onChange(headerRow, p.screenRecording.changed(), showHeader);

    // Rows
    auto* required = form->addSection("Required");
    // Both sections exist before the loop, so "Required" stands above "Optional" whatever the
    // order of the rows in the table.
    auto* optional = form->addSection("Optional");
    for (const auto& info : permissionRows()) {
        const QString name = QString::fromLatin1(kindName(info.kind));
        auto [row, layout] = (info.required ? required : optional)->addHorizontalRow();
        row->setObjectName(name + QStringLiteral("Row"));
        layout->setSpacing(12);
        layout->setContentsMargins(0, 6, 0, 6);
        auto* tile = new PermissionTile(info.symbol);
        tile->setObjectName(name + QStringLiteral("Tile"));
        layout->addWidget(tile, 0, Qt::AlignVCenter);
        auto* words = new QVBoxLayout;
        words->setSpacing(2);
        words->addWidget(makePlainLabel(info.title, TextStyle::body, SystemColor::primary));
        words->addWidget(makeWrappingLabel(info.detail, TextStyle::caption, SystemColor::secondary));
        layout->addLayout(words, 1);
        // The Latin-1 bytes are a temporary that lives until the end of this statement, so the
        // pointer is valid during the constructor call only.
        auto* allowed = new SymbolLabel((name + QStringLiteral("Allowed")).toLatin1().constData(), TextStyle::body);
        allowed->set("checkmark.circle.fill", Style::color(SystemColor::green),
                     trailingTitle(TrailingControl::allowed));
        layout->addWidget(allowed, 0, Qt::AlignVCenter);
        auto* button = prominentButton("");
        button->setObjectName(name + QStringLiteral("Button"));
        layout->addWidget(button, 0, Qt::AlignVCenter);
        const PermissionKind kind = info.kind;
        QObject::connect(button, &QPushButton::clicked, button, [this, kind] { request(*permissions_, kind); });

        // Shows either the "Allowed" label or the button, never both. For accessibility with
        // notAsked the control is openSettings: the tile turns orange, the label hides and the
        // button reads "Open Settings…". Once granted, the tile turns green and the hidden button
        // keeps its old title.
        auto showStatus = [this, kind, tile, allowed, button] {
            const Status s = status(*permissions_, kind);
            const TrailingControl control = trailingControl(kind, s);
            tile->setColor(tintColor(tileTint(kind, s)));
            allowed->setVisible(control == TrailingControl::allowed);
            button->setVisible(control != TrailingControl::allowed);
            if (control != TrailingControl::allowed) {
                button->setText(buttonText(trailingTitle(control)));
                button->setAccessibleName(qs(trailingTitle(control)));
            }
        };
        showStatus();
        // Each permission has its own signal, so the row listens only to the one of its kind. The
        // pointer is dereferenced below, which means that a new kind needs a case here as well.
        Signal<>* changed = nullptr;
        switch (kind) {
            case PermissionKind::microphone: changed = &p.microphone.changed(); break;
            case PermissionKind::screenRecording: changed = &p.screenRecording.changed(); break;
            case PermissionKind::accessibility: changed = &p.accessibility.changed(); break;
            case PermissionKind::speechRecognition: changed = &p.speechRecognition.changed(); break;
            case PermissionKind::notifications: changed = &p.notifications.changed(); break;
        }
        onChange(row, *changed, showStatus);
    }

    // Footer
    auto* footer = form->addSection({}, permissionsFooter);
    auto [footerRow, footerLayout] = footer->addHorizontalRow();
    auto* relaunch = new QPushButton(buttonText(relaunchTitle));
    relaunch->setObjectName(QStringLiteral("relaunchButton"));
    auto* privacy = new QPushButton(buttonText(openPrivacyTitle));
    privacy->setObjectName(QStringLiteral("openPrivacyButton"));
    // The title contains "&", which Qt buttons read as the mark of a shortcut letter. The
    // accessible name is therefore set from the plain title, not from the button's text.
    privacy->setAccessibleName(qs(openPrivacyTitle));
    footerLayout->addWidget(relaunch);
    footerLayout->addWidget(privacy);
    footerLayout->addStretch(1);
    QObject::connect(relaunch, &QPushButton::clicked, relaunch, [] { Permissions::relaunch(); });
    QObject::connect(privacy, &QPushButton::clicked, privacy, [] { Permissions::openPrivacyPane(""); });

    form->finish();
}

// Starts the refreshes, and the first one runs before this returns. Its changes reach the rows
// through the signals connected in the constructor.
void PermissionsSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.shown();
}

// Ends the refreshes, so a hidden page shows the last known statuses until it is shown again,
// unless something else refreshes the shared permissions.
void PermissionsSettings::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    model_.hidden();
}

}  // namespace murmelode
