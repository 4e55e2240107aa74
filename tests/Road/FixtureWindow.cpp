// A small window for the driver's own tests: a text field, a button that copies
// the field into a label, and a button that quits. Its texts are the driver's
// to find; nothing in it belongs to the program.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Driver Fixture"));
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    field->setAccessibleName(QStringLiteral("File name"));
    auto* copy = new QPushButton(QStringLiteral("Copy && Show"), &window);
    auto* result = new QLabel(QStringLiteral("nothing yet"), &window);
    auto* later = new QPushButton(QStringLiteral("Later"), &window);
    later->setEnabled(false);
    auto* quit = new QPushButton(QStringLiteral("Quit"), &window);
    column->addWidget(field);
    column->addWidget(copy);
    column->addWidget(result);
    column->addWidget(later);
    column->addWidget(quit);
    QObject::connect(copy, &QPushButton::clicked, result, [=] {
        result->setText(field->text());
        later->setEnabled(true);
    });
    QObject::connect(quit, &QPushButton::clicked, &app, &QApplication::quit);
    window.resize(320, 200);
    window.show();
    return app.exec();
}
