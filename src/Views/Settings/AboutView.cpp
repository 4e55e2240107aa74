/*
 * Lays out the About pane as one centred column whose texts are set once, at construction. The
 * version line comes from AppInfo through aboutVersionText(), and a click on the button goes
 * straight to the updater, which the view co-owns.
 */
#include "Views/Settings/AboutView.h"

#include "Control/Updater.h"
#include "Core/AppInfo.h"
#include "Views/Components/AppGlyph.h"
#include "Views/Components/Text.h"
#include "Views/Settings/AboutDecisions.h"
#include "Views/Settings/SettingsForm.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace murmelode {

AboutView::AboutView(std::shared_ptr<Updater> updater, QWidget* parent)
    : QWidget(parent), updater_(std::move(updater)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);
    // Pairs with the stretch at the end: equal shares above and below keep the column vertically
    // centred.
    layout->addStretch(1);
    // Created without a parent; adding it to the view's layout makes the view its owner, as for
    // the widgets below.
    auto* glyph = new AppGlyph(96);
    glyph->setObjectName(QStringLiteral("aboutGlyph"));
    layout->addWidget(glyph, 0, Qt::AlignHCenter);
    auto* name = makePlainLabel("Murmelode", TextStyle::largeTitle, SystemColor::primary);
    name->setFont(Style::font(TextStyle::largeTitle, QFont::Bold));
    name->setObjectName(QStringLiteral("aboutName"));
    layout->addWidget(name, 0, Qt::AlignHCenter);
    auto* version = makePlainLabel(settings::aboutVersionText(AppInfo::version(), AppInfo::build()), TextStyle::body,
                                   SystemColor::secondary);
    version->setObjectName(QStringLiteral("aboutVersion"));
    layout->addWidget(version, 0, Qt::AlignHCenter);
    auto* sentence =
        settings::makeWrappingLabel(settings::aboutSentence, TextStyle::body, SystemColor::secondary, "aboutSentence");
    sentence->setAlignment(Qt::AlignHCenter);
    // A fixed width makes the sentence wrap at the same places whatever the window's size.
    sentence->setFixedWidth(420);
    layout->addWidget(sentence, 0, Qt::AlignHCenter);
    auto* check = new QPushButton(QStringLiteral("Check for Updates…"));
    check->setObjectName(QStringLiteral("checkForUpdatesButton"));
    // The updater may be null; the button is then off, and the click handler checks again before
    // using it.
    check->setEnabled(bool(updater_));
    layout->addWidget(check, 0, Qt::AlignHCenter);
    // The updater brings the application to the front before it checks.
    QObject::connect(check, &QPushButton::clicked, check, [this] {
        if (updater_) updater_->checkForUpdates();
    });
    layout->addStretch(1);
}

}  // namespace murmelode
