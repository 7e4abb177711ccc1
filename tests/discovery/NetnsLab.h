#pragma once
// The namespace lab lives in tests/support; this name stays for the tests that include it here.
#include "../support/NetnsLab.h"
