// A lower layer's header that reaches up: the include check must refuse it.
#pragma once
#include "high/high.h"
