#include "platform/linux/app/credential_store_list.h"

#include <algorithm>

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/linux/app/password_manager.h"
#include "platform/linux/lib/shared/i18n_helper.h"

namespace quor::app
{

namespace
{

enum Column
{
    kColumnType,
    kColumnUsername,
    kColumnPassword,
    kColumnAutoLogin,
    kColumns
};

QString Localised(const char* key) { return key ? OruI18nHelper::localisedString(key) : QString(); }

} // namespace

OruCredentialsListViewController::OruCredentialsListViewController(QWidget* parent)
    : QWidget(parent)
{
    store_ = OruCredStore_Get();
    model_ = std::make_unique<OruCredentialsListModel>(store_);
    model_->Build();

    table_ = new QTableWidget(0, kColumns, this);
    table_->setHorizontalHeaderLabels({Localised("wndOptions.credentials.lblType"),
                                       Localised("wndOptions.credentials.lblUsername"),
                                       Localised("wndOptions.credentials.lblPassword"),
                                       Localised("wndOptions.credentials.lblAutoLogin")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    reveal_ = new QCheckBox(Localised("wndOptions.credentials.cbRevealPasswords"), this);
    removeButton_ = new QPushButton(Localised("wndOptions.credentials.btnRemove"), this);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(reveal_);
    buttons->addStretch();
    buttons->addWidget(removeButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    layout->addLayout(buttons);

    connect(removeButton_, &QPushButton::clicked, this,
            &OruCredentialsListViewController::doRemove);
    connect(reveal_, &QCheckBox::toggled, this, &OruCredentialsListViewController::updatePasswords);
    connect(table_, &QTableWidget::itemSelectionChanged, this,
            [this]
            {
                removeButton_->setEnabled(!selectedRows().empty());
                updatePasswords();
            });
    reload();
}

OruCredentialsListViewController::~OruCredentialsListViewController()
{
    model_.reset();
    if (store_)
        OruCredStore_Release();
}

void OruCredentialsListViewController::reload()
{
    table_->clearSpans();
    table_->setRowCount(0);
    const size_t rows = model_->RowCount();
    table_->setRowCount(static_cast<int>(rows));
    for (size_t r = 0; r < rows; ++r)
    {
        const int row = static_cast<int>(r);
        if (model_->IsGroupRow(r))
        {
            auto* host = new QTableWidgetItem(QString::fromStdString(model_->HostAt(r)));
            host->setFlags(Qt::ItemIsEnabled);
            QFont bold = host->font();
            bold.setBold(true);
            host->setFont(bold);
            table_->setItem(row, 0, host);
            table_->setSpan(row, 0, 1, kColumns);
            continue;
        }
        const OruCredStoreEntryCredential* credential = model_->CredentialAt(r);
        auto* type =
            new QTableWidgetItem(Localised(OruCredentials_AbvKeyForType(credential->type)));
        type->setToolTip(Localised(OruCredentials_NameKeyForType(credential->type)));
        table_->setItem(row, kColumnType, type);
        table_->setItem(row, kColumnUsername,
                        new QTableWidgetItem(QString::fromStdString(credential->username)));
        table_->setItem(row, kColumnPassword,
                        new QTableWidgetItem(QString::fromUtf8(kOruCredentialMask)));
        auto* button = new QToolButton(table_);
        const OruAutoLoginCell cell = model_->AutoLoginAt(r);
        button->setEnabled(cell.enabled);
        if (cell.image)
            button->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
        connect(button, &QToolButton::clicked, this,
                [this, button]
                {
                    const QModelIndex index = table_->indexAt(button->pos());
                    if (index.isValid())
                        doClearAutoLogin(index.row());
                });
        table_->setCellWidget(row, kColumnAutoLogin, button);
        button->setVisible(cell.visible);
    }
    removeButton_->setEnabled(!selectedRows().empty());
}

QToolButton* OruCredentialsListViewController::autoLoginButton(int row) const
{
    return qobject_cast<QToolButton*>(table_->cellWidget(row, kColumnAutoLogin));
}

std::vector<size_t> OruCredentialsListViewController::selectedRows() const
{
    std::vector<size_t> rows;
    for (const QModelIndex& index : table_->selectionModel()->selectedRows())
        rows.push_back(static_cast<size_t>(index.row()));
    std::sort(rows.begin(), rows.end());
    return rows;
}

void OruCredentialsListViewController::updatePasswords()
{
    const std::vector<size_t> selected = selectedRows();
    const bool reveal = reveal_->isChecked();
    const OruCredentialsListModel::Revealer revealer =
        [](const char* host, uint8_t type, const GUID* id, char** password)
    { return OruPasswordManager::sharedInstance().getPasswordForHost(host, type, id, password); };
    for (int row = 0; row < table_->rowCount(); ++row)
    {
        QTableWidgetItem* item = table_->item(row, kColumnPassword);
        if (!item)
            continue;
        const bool isSelected =
            std::binary_search(selected.begin(), selected.end(), static_cast<size_t>(row));
        item->setText(QString::fromStdString(
            model_->PasswordText(static_cast<size_t>(row), reveal, isSelected, revealer)));
    }
}

void OruCredentialsListViewController::doRemove()
{
    if (model_->Remove(selectedRows(), nullptr, nullptr))
        reload();
}

void OruCredentialsListViewController::doClearAutoLogin(int row)
{
    if (row < 0 || !model_->ClearAutoLogin(static_cast<size_t>(row)))
        return;
    const OruAutoLoginCell cell = model_->AutoLoginAt(static_cast<size_t>(row));
    if (QToolButton* button = autoLoginButton(row))
    {
        button->setVisible(cell.visible);
        button->setEnabled(cell.enabled);
    }
}

void OruCredentialsListViewController::save() { (void)model_->Save(); }

} // namespace quor::app
