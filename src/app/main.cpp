#include "app/RQApplication.h"

#include <QMainWindow>

int main(int argc, char** argv)
{
    rq::RQApplication app(argc, argv);
    QMainWindow window;
    window.show();
    return app.exec();
}
