#include "platform/linux/app/cert_exception_list.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/linux/lib/shared/i18n_helper.h"

namespace quor::app
{

OruCertificatesListViewController::OruCertificatesListViewController(QWidget* parent)
    : QWidget(parent)
{
    store_ = OruCertStore_Get();
    model_ = std::make_unique<OruCertificatesListModel>(store_);
    model_->Build();

    table_ = new QTableWidget(0, 2, this);
    table_->setHorizontalHeaderLabels(
        {OruI18nHelper::localisedString("wndOptions.certificates.lblHostname"),
         OruI18nHelper::localisedString("wndOptions.certificates.lblHash")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    removeButton_ =
        new QPushButton(OruI18nHelper::localisedString("wndOptions.certificates.btnRemove"), this);
    removeAllButton_ = new QPushButton(
        OruI18nHelper::localisedString("wndOptions.certificates.btnRemoveAll"), this);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(removeButton_);
    buttons->addWidget(removeAllButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    layout->addLayout(buttons);

    connect(removeButton_, &QPushButton::clicked, this,
            &OruCertificatesListViewController::doRemove);
    connect(removeAllButton_, &QPushButton::clicked, this,
            &OruCertificatesListViewController::doRemoveAll);
    connect(table_, &QTableWidget::itemSelectionChanged, this,
            [this] { removeButton_->setEnabled(!table_->selectedItems().isEmpty()); });
    reload();
}

OruCertificatesListViewController::~OruCertificatesListViewController()
{
    model_.reset();
    if (store_)
        OruCertStore_Release();
}

void OruCertificatesListViewController::reload()
{
    const auto& rows = model_->certificates();
    table_->setRowCount(static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        table_->setItem(static_cast<int>(i), 0,
                        new QTableWidgetItem(QString::fromStdString(rows[i].formattedName())));
        table_->setItem(static_cast<int>(i), 1,
                        new QTableWidgetItem(QString::fromStdString(rows[i].certHash)));
    }
    removeButton_->setEnabled(!table_->selectedItems().isEmpty());
    removeAllButton_->setEnabled(model_->CanRemoveAll());
}

void OruCertificatesListViewController::removeCertificateAtIndex(int row)
{
    if (row < 0 || !model_->RemoveAt(static_cast<size_t>(row)))
        return;
    table_->removeRow(row);
    removeAllButton_->setEnabled(model_->CanRemoveAll());
}

void OruCertificatesListViewController::doRemove()
{
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    if (!selected.isEmpty())
        removeCertificateAtIndex(selected.first()->row());
}

void OruCertificatesListViewController::doRemoveAll()
{
    for (int row = table_->rowCount() - 1; row >= 0; --row)
        removeCertificateAtIndex(row);
}

void OruCertificatesListViewController::save() { (void)model_->Save(); }

} // namespace quor::app
