/*
 * The certificates page of the options window: a table of the certificate
 * exceptions (host, hash) over OruCertificatesListModel, with Remove
 * (enabled while a row is selected) and Remove All (enabled while rows
 * remain). Removals wait for save(), which the options window's OK calls;
 * the page holds a reference to the process-wide certificate store while it
 * lives. Main thread only.
 */
#pragma once

#include <memory>

#include <QWidget>

#include "platform/linux/app/cert_exception_list_model.h"

class QPushButton;
class QTableWidget;

namespace quor::app
{

class OruCertificatesListViewController : public QWidget
{
    Q_OBJECT

public:
    explicit OruCertificatesListViewController(QWidget* parent = nullptr);
    ~OruCertificatesListViewController() override;

    /* Applies the pending removals and rewrites known_hosts; a failed
     * rewrite is not reported (the removals stay applied in memory). */
    void save();

    void doRemove();
    void doRemoveAll();

    QTableWidget* table() const { return table_; }
    QPushButton* removeButton() const { return removeButton_; }
    QPushButton* removeAllButton() const { return removeAllButton_; }
    const OruCertificatesListModel& model() const { return *model_; }

private:
    void reload();
    void removeCertificateAtIndex(int row);

    OruCertStore* store_ = nullptr;
    std::unique_ptr<OruCertificatesListModel> model_;
    QTableWidget* table_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* removeAllButton_ = nullptr;
};

} // namespace quor::app
