// The peer of the whole-process start row: a bare Qt main window that quits after its first
// paint, started the way the program is (offscreen, one process, exit status 0).
#include <QApplication>
#include <QMainWindow>
#include <QPaintEvent>
#include <QTimer>

class FirstPaintWindow : public QMainWindow {
protected:
    void paintEvent(QPaintEvent* event) override {
        QMainWindow::paintEvent(event);
        QTimer::singleShot(0, qApp, &QApplication::quit);
    }
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    FirstPaintWindow window;
    window.resize(1000, 600);
    window.show();
    return application.exec();
}
