// A Qt stand-in for the Zoom client in the accessibility tests: a main window with an
// optional menu item and an optional described element.
//   --window-title TEXT  the window title (default "Zoom")
//   --menu-item TEXT     an item of the "Audio" menu
//   --description TEXT   the description of an element inside the window
// Prints "ready" once shown. Each line on standard input renames the menu item;
// it ends when its standard input closes.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString title = "Zoom", menuItem, description;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--window-title")
            title = QString::fromUtf8(argv[i + 1]);
        else if (a == "--menu-item")
            menuItem = QString::fromUtf8(argv[i + 1]);
        else if (a == "--description")
            description = QString::fromUtf8(argv[i + 1]);
    }
    QMainWindow window;
    window.setWindowTitle(title);
    QAction* action = nullptr;
    if (!menuItem.isEmpty()) action = window.menuBar()->addMenu("Audio")->addAction(menuItem);
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* group = new QWidget;
    auto* inner = new QVBoxLayout(group);
    auto* label = new QLabel("Participant");
    if (!description.isEmpty()) label->setAccessibleDescription(description);
    inner->addWidget(label);
    layout->addWidget(group);
    window.setCentralWidget(central);
    window.resize(400, 300);
    window.show();

    QSocketNotifier input(0, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        auto n = read(0, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            if (action) action->setText(QString::fromUtf8(pending.substr(0, nl)));
            pending.erase(0, nl + 1);
        }
    });
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
