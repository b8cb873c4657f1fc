/*
 * Certificate helpers shared between the certificate code and its tests;
 * not for other callers. Pure functions, any thread.
 */
#pragma once

#include <winpr/wtypes.h>

#include <mbedtls/x509.h>

/* The same day and time one calendar month before in (UTC), a day that
 * the earlier month lacks carrying into the next month as calendar
 * normalisation does (31 March 2030 gives 3 March 2030). FALSE when the
 * time cannot be represented. */
BOOL OruCertTime_MonthBefore(const mbedtls_x509_time* in, mbedtls_x509_time* out);
