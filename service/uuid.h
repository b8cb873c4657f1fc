/*
 * The service layer's UUID lives in utils/uuid.h, shared with the relay code
 * of rtc/; this header keeps the service layer's include path.
 */
#pragma once

#include "utils/uuid.h"
