// The desktop app's entry point.
#include "app/DesktopApp.h"

int main(int argc, char** argv) {
    return rq::runDesktopApp(argc, argv);
}
