/*
 * The certificate windows' model (certificate_window_model.h).
 */
#include "platform/linux/app/certificate_window_model.h"

#include <algorithm>

#include "utils/i18n.h"

namespace quor::app
{

namespace
{

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

std::string Tr(const char* key) { return Text(OruT(key)); }

/* Subject or issuer attributes in display order with their keys. */
struct NameRow
{
    int index;
    const char* key;
};
const NameRow kNameRows[] = {
    {ORU_CERT_INFO_DN_C, "distinguishedName.country"},
    {ORU_CERT_INFO_DN_ST, "distinguishedName.state"},
    {ORU_CERT_INFO_DN_L, "distinguishedName.locality"},
    {ORU_CERT_INFO_DN_O, "distinguishedName.organization"},
    {ORU_CERT_INFO_DN_OU, "distinguishedName.orgunit"},
    {ORU_CERT_INFO_DN_CN, "distinguishedName.common"},
};

struct KeyUsageRow
{
    int bit;
    const char* key;
};
const KeyUsageRow kKeyUsageRows[] = {
    {ORU_CERT_INFO_KU_DIGITAL_SIGNATURE, "wndCertificateDetails.lblKeyUsageDigitalSig"},
    {ORU_CERT_INFO_KU_NON_REPUDIATION, "wndCertificateDetails.lblKeyUsageNonRepudiation"},
    {ORU_CERT_INFO_KU_KEY_ENCIPHERMENT, "wndCertificateDetails.lblKeyUsageKeyEncipherment"},
    {ORU_CERT_INFO_KU_DATA_ENCIPHERMENT, "wndCertificateDetails.lblKeyUsageDataEncipherment"},
    {ORU_CERT_INFO_KU_KEY_AGREEMENT, "wndCertificateDetails.lblKeyUsageKeyAgreement"},
    {ORU_CERT_INFO_KU_KEY_CERT_SIGN, "wndCertificateDetails.lblKeyUsageKeyCertSign"},
    {ORU_CERT_INFO_KU_CRL_SIGN, "wndCertificateDetails.lblKeyUsageCRLSign"},
    {ORU_CERT_INFO_KU_ENCIPHER_ONLY, "wndCertificateDetails.lblKeyUsageOnlyEncipher"},
    {ORU_CERT_INFO_KU_DECIPHER_ONLY, "wndCertificateDetails.lblKeyUsageOnlyDecipher"},
};

/* Builds the rows; items count towards the nearest group before them. */
class RowBuilder
{
public:
    void Group(const char* key)
    {
        OruCertRow row;
        row.group = true;
        row.label = key ? Tr(key) : std::string();
        rows_.push_back(row);
    }
    void Item(const std::string& label, const std::string& value = std::string())
    {
        OruCertRow row;
        row.label = label;
        row.value = value;
        rows_.push_back(row);
        for (auto it = rows_.rbegin(); it != rows_.rend(); ++it)
            if (it->group)
            {
                it->children++;
                break;
            }
    }
    std::vector<OruCertRow> Take()
    {
        /* Groups left without items are dropped. */
        rows_.erase(std::remove_if(rows_.begin(), rows_.end(),
                                   [](const OruCertRow& row)
                                   { return row.group && row.children == 0; }),
                    rows_.end());
        return std::move(rows_);
    }

private:
    std::vector<OruCertRow> rows_;
};

/* notBefore or notAfter as the view formats it, whether or not the
 * certificate is valid now; "" when absent. */
std::string Date(OruCertInfo* info, bool from, const OruCertDateFormatter& format)
{
    OruCertInfoDate date = {};
    if (!format ||
        !OruCertInfo_GetDate(info, from ? "validity.notBefore" : "validity.notAfter", &date))
        return std::string();
    return format(date.year, date.mon, date.day, date.hour, date.min, date.sec);
}

} // namespace

OruCertInfoWrapper::OruCertInfoWrapper(OruCert* cert) : cert_(cert), certInfo_(OruCertInfo_New())
{
    if (certInfo_ && OruCertInfo_InitWithCert(certInfo_, cert) != 1)
    {
        /* What parsed stays; missing members give no rows. */
    }
}

OruCertInfoWrapper::~OruCertInfoWrapper() { OruCertInfo_Free(certInfo_); }

std::string OruCertInfoWrapper::commonName() const
{
    return Text(OruCertInfo_GetSubjectValue(certInfo_, ORU_CERT_INFO_DN_CN));
}

OruCertSummary OruCertSummary_Make(OruCertInfo* info, const OruCertDateFormatter& format)
{
    OruCertSummary summary;
    const char* keys[4] = {"wndCertificate.lblIssuedTo", "wndCertificate.lblIssuedBy",
                           "wndCertificate.lblValidFrom", "wndCertificate.lblValidTo"};
    for (int i = 0; i < 4; i++)
        summary.labels[i] = Tr(keys[i]);
    summary.values[0] = Text(OruCertInfo_GetSubjectValue(info, ORU_CERT_INFO_DN_CN));
    summary.values[1] = Text(OruCertInfo_GetIssuerValue(info, ORU_CERT_INFO_DN_CN));
    summary.values[2] = Date(info, true, format);
    summary.values[3] = Date(info, false, format);
    return summary;
}

std::vector<std::unique_ptr<OruCertInfoWrapper>> OruCertChain_Make(OruCert* cert, OruCert* trustCa,
                                                                   OruCrl* caCrl, const char* name)
{
    std::vector<std::unique_ptr<OruCertInfoWrapper>> chain;
    if (!cert)
        return chain;
    const bool appendCa = trustCa && name && OruCert_Verify(cert, nullptr, nullptr, name) != 0 &&
                          OruCert_Verify(cert, trustCa, caCrl, name) == 0;
    for (OruCert* node = cert; node; node = OruCert_Next(node))
        chain.push_back(std::make_unique<OruCertInfoWrapper>(node));
    if (appendCa)
        for (OruCert* node = trustCa; node; node = OruCert_Next(node))
            chain.push_back(std::make_unique<OruCertInfoWrapper>(node));
    std::reverse(chain.begin(), chain.end());
    return chain;
}

std::vector<OruCertRow> OruCertRows_Make(OruCertInfo* info, const OruCertDateFormatter& format)
{
    RowBuilder rows;
    rows.Group("wndCertificateDetails.lblSubjectName");
    for (const NameRow& name : kNameRows)
        if (const char* value = OruCertInfo_GetSubjectValue(info, name.index))
            rows.Item(Tr(name.key), value);
    rows.Group("wndCertificateDetails.lblIssuerName");
    for (const NameRow& name : kNameRows)
        if (const char* value = OruCertInfo_GetIssuerValue(info, name.index))
            rows.Item(Tr(name.key), value);

    rows.Group(nullptr);
    rows.Item(Tr("wndCertificateDetails.lblSerialNumber"), Text(OruCertInfo_GetSerialNumber(info)));
    rows.Item(Tr("wndCertificateDetails.lblVersion"), std::to_string(OruCertInfo_GetVersion(info)));
    rows.Item(Tr("wndCertificateDetails.lblSigAlgorithm"),
              Text(OruCertInfo_GetSignatureAlgorithm(info)));

    rows.Group(nullptr);
    rows.Item(Tr("wndCertificateDetails.lblNotValidBefore"), Date(info, true, format));
    rows.Item(Tr("wndCertificateDetails.lblNotValidAfter"), Date(info, false, format));

    rows.Group("wndCertificateDetails.lblPublicKeyInfo");
    rows.Item(Tr("wndCertificateDetails.lblPublicKeyAlgorithm"),
              Text(OruCertInfo_GetKeyType(info)));
    const int bits = OruCertInfo_GetKeySize(info);
    rows.Item(Tr("wndCertificateDetails.lblPublicKeyBitSize"),
              std::to_string(bits) + " " + Text(OruT_P("size.bit", bits)));

    const uint32_t extensions = OruCertInfo_GetExtensions(info);
    if (extensions & ORU_CERT_INFO_EXT_KEY_USAGE)
    {
        rows.Group("wndCertificateDetails.lblKeyUsage");
        const int usage = OruCertInfo_GetKeyUsage(info);
        for (const KeyUsageRow& row : kKeyUsageRows)
            if (usage > 0 && (usage & row.bit))
                rows.Item(Tr(row.key));
    }
    if (extensions & ORU_CERT_INFO_EXT_SUBJECT_ALT_NAME)
    {
        rows.Group("wndCertificateDetails.lblSubjectAltName");
        const int count = OruCertInfo_GetSubjectAltNameCount(info);
        for (int i = 0; i < count; i++)
            rows.Item(Tr("wndCertificateDetails.lblDNSName"),
                      Text(OruCertInfo_GetSubjectAltName(info, i)));
    }
    if (extensions & ORU_CERT_INFO_EXT_BASIC_CONSTRAINTS)
    {
        rows.Group("wndCertificateDetails.lblBasicConstraints");
        rows.Item(Tr("wndCertificateDetails.lblIsCertAuthority"),
                  Tr(OruCertInfo_IsCa(info) ? "lblYes" : "lblNo"));
        const int pathLength = OruCertInfo_GetPathLenConstraint(info);
        if (pathLength > 0)
            rows.Item(Tr("wndCertificateDetails.lblMaxPathLength"), std::to_string(pathLength));
    }
    if (extensions & ORU_CERT_INFO_EXT_EXTENDED_KEY_USAGE)
    {
        rows.Group("wndCertificateDetails.lblExtKeyUsage");
        const int count = OruCertInfo_GetExtendedKeyUsageCount(info);
        for (int i = 0; i < count; i++)
            rows.Item(Text(OruCertInfo_GetExtendedKeyUsage(info, i)));
    }
    rows.Group("wndCertificateDetails.lblFingerprints");
    rows.Item(Tr("hashFunctions.sha256"), Text(OruCertInfo_GetSha256Fingerprint(info)));
    rows.Item(Tr("hashFunctions.sha1"), Text(OruCertInfo_GetSha1Fingerprint(info)));
    return rows.Take();
}

} // namespace quor::app
