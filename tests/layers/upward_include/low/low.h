// The lower layer, using nothing.
#pragma once
