/*
 * The two certificate windows of the viewing side.
 *
 * OruCertificateExceptionWindowController: the prompt the session manager
 * opens (through OruGui_Ask) when the sharer's certificate verifies neither
 * against the store's CA chain nor against a recorded exception. Its text
 * says either that the certificate could not be verified or, when the host
 * had another certificate trusted before, that it changed. A summary
 * table (issued to, issued by, valid from, valid to), an "always trust"
 * box naming the host, and Trust, Cancel and View buttons. Trust with the
 * box on records the host's exception (OruCertStore_AddException rewrites
 * known_hosts) before the window closes.
 *
 * OruCertificateWindowController: the details window, a sheet of the prompt
 * or of the session window: the chain as a single line of descent, root
 * first, with the certificate itself selected, and the grouped field table
 * of the selected certificate; Export writes its DER bytes.
 *
 * Results (ShowModal and the dialog's ORU_GUI_RESULT_PROPERTY): the prompt
 * 1 when trusted, 0 when declined or closed any other way; the details
 * window 0.
 *
 * Certificate texts are peer data: shown as plain text. Dates are UTC in the
 * locale's short format. The certificates are borrowed and must outlive the
 * windows. GUI thread only.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QDialog>
#include <QString>

#include "platform/linux/app/certificate_window_model.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QTreeWidget;

namespace quor::app
{

class OruCertificateExceptionWindowController : public QDialog
{
    Q_OBJECT

public:
    /* The prompt for cert presented by hostname (copied); changed when the
     * host had another certificate trusted before. */
    OruCertificateExceptionWindowController(OruCert* cert, const char* hostname,
                                            bool changed = false, QWidget* parent = nullptr);
    ~OruCertificateExceptionWindowController() override;

    /* The date and time in UTC in the locale's short format. */
    static QString localizedDate(int year, int month, int day, int hour, int minute, int second);

    /* Runs the prompt modally; 1 trusted, 0 otherwise. */
    int ShowModal();

    void Accept();
    void Decline();
    /* Opens the details window as a sheet of the prompt. */
    void View();

    QLabel* explanationLabel() const { return lblExplanation_; }
    QTableWidget* propertiesTable() const { return tvProperties_; }
    QCheckBox* trustBox() const { return cbxTrust_; }
    QPushButton* trustButton() const { return btnTrust_; }
    QPushButton* cancelButton() const { return btnCancel_; }
    QPushButton* viewButton() const { return btnView_; }

private:
    void SetResult(int result);

    OruCert* cert_;
    OruCertInfo* certInfo_;
    std::string hostname_;
    int result_ = 0;
    QLabel* lblExplanation_ = nullptr;
    QTableWidget* tvProperties_ = nullptr;
    QCheckBox* cbxTrust_ = nullptr;
    QPushButton* btnTrust_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QPushButton* btnView_ = nullptr;
};

class OruCertificateWindowController : public QDialog
{
    Q_OBJECT

public:
    /* The details of cert; trustCa (with caCrl) is shown above it when it
     * and name are given and cert verifies only with it. */
    OruCertificateWindowController(OruCert* cert, OruCert* trustCa, OruCrl* caCrl, const char* name,
                                   QWidget* parent = nullptr);
    ~OruCertificateWindowController() override;

    int chainLength() const { return static_cast<int>(chain_.size()); }
    const std::vector<OruCertRow>& certModel() const { return certModel_; }
    /* Shows the fields of chain entry index (0 is the root). */
    void loadCertificate(int index);
    /* Writes the DER bytes of the selected certificate to path. */
    bool exportTo(const QString& path);
    /* Asks for a path and exports; a failed write is not reported. */
    void Export();

    QTreeWidget* chainTree() const { return olChain_; }
    QTableWidget* fieldTable() const { return tvCert_; }
    QPushButton* exportButton() const { return btnExport_; }
    QPushButton* closeButton() const { return btnClose_; }
    /* The chain entry of the selected tree item; -1 when none. */
    int selectedIndex() const;

private:
    std::vector<std::unique_ptr<OruCertInfoWrapper>> chain_;
    std::vector<OruCertRow> certModel_;
    QTreeWidget* olChain_ = nullptr;
    QTableWidget* tvCert_ = nullptr;
    QPushButton* btnExport_ = nullptr;
    QPushButton* btnClose_ = nullptr;
};

} // namespace quor::app
