/*
 * What the two certificate windows show, Qt-free: the untrusted-certificate
 * prompt's summary (subject and issuer common names, validity), the details
 * window's chain (root first; the store's CA chain is appended when the
 * peer's certificate verifies only with it) and the grouped field table of
 * one certificate. Texts are the language texts of their keys (OruT);
 * certificate texts are peer data that the views show as plain text. Dates
 * go through a formatter the view supplies (UTC, the locale's short
 * format).
 *
 * The certificates are borrowed: the caller keeps them alive while a model
 * or window that shows them exists.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "utils/cert.h"
#include "utils/cert_description.h"

namespace quor::app
{

/* One row of the field table. */
struct OruCertRow
{
    int children = 0; /* item rows under a group row */
    bool group = false;
    std::string label;
    std::string value;
};

/* Owns the parsed description of one certificate of a chain. */
class OruCertInfoWrapper
{
public:
    explicit OruCertInfoWrapper(OruCert* cert);
    ~OruCertInfoWrapper();
    OruCertInfoWrapper(const OruCertInfoWrapper&) = delete;
    OruCertInfoWrapper& operator=(const OruCertInfoWrapper&) = delete;

    OruCertInfo* certInfo() const { return certInfo_; }
    OruCert* cert() const { return cert_; }
    /* The subject's common name; "" when it has none. */
    std::string commonName() const;

private:
    OruCert* cert_;
    OruCertInfo* certInfo_;
};

/* Formats a UTC date and time for display. */
using OruCertDateFormatter =
    std::function<std::string(int year, int month, int day, int hour, int minute, int second)>;

/* The prompt's four rows: labels (language texts) and values. */
struct OruCertSummary
{
    std::string labels[4];
    std::string values[4];
};
OruCertSummary OruCertSummary_Make(OruCertInfo* info, const OruCertDateFormatter& format);

/* The displayed chain, root first, with the certificate itself last. The
 * CA chain (may be NULL) is appended when it and name are given and the
 * certificate verifies only with it (and the list). */
std::vector<std::unique_ptr<OruCertInfoWrapper>> OruCertChain_Make(OruCert* cert, OruCert* trustCa,
                                                                   OruCrl* caCrl, const char* name);

/* The field table of one certificate (groups without items removed). */
std::vector<OruCertRow> OruCertRows_Make(OruCertInfo* info, const OruCertDateFormatter& format);

} // namespace quor::app
