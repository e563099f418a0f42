// A higher layer that uses the lower one, as it may, and a header no layer lists.
#pragma once
#include "high/unlisted.h"
#include "low/low.h"
