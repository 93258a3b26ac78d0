/*
 * Starts Qt, runs the event loop between InitInstance and ExitInstance, and returns 1 when
 * InitInstance fails.
 */
#include <QApplication>

#include "ui/shell/vezodeviru_app.h"

int main(int argc, char* argv[]) {
    QApplication qtApp(argc, argv);
    int result = 1;
    {
        vz::ui::CVezodeviruApp app;
        if (!app.InitInstance()) return 1;
        result = QApplication::exec();
        app.ExitInstance();
    }
    return result;
}
