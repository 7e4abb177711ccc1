#include "app/RQApplication.h"

namespace rq {

RQApplication::RQApplication(int& argc, char** argv) : QApplication(argc, argv) {}

} // namespace rq
