/*
 * The credentials page of the options window: the vault's logins grouped
 * by host over OruCredentialsListModel, in a flat table whose group rows
 * span the columns and cannot be selected. The password column shows the
 * mask, or with "reveal" on the stored password of each selected row, asked
 * of the password manager. Remove and the automatic-login buttons collect
 * changes that save() (the options window's OK) applies to the vault; the
 * page holds a vault reference while it lives. Main thread only.
 */
#pragma once

#include <memory>
#include <vector>

#include <QWidget>

#include "platform/linux/app/credential_store_list_model.h"

class QCheckBox;
class QPushButton;
class QTableWidget;
class QToolButton;

namespace quor::app
{

class OruCredentialsListViewController : public QWidget
{
    Q_OBJECT

public:
    explicit OruCredentialsListViewController(QWidget* parent = nullptr);
    ~OruCredentialsListViewController() override;

    /* Applies removals and cleared automatic logins and saves the vault. */
    void save();
    void doRemove();
    /* The automatic-login button of a row was pressed. */
    void doClearAutoLogin(int row);

    QTableWidget* table() const { return table_; }
    QCheckBox* revealPasswords() const { return reveal_; }
    QPushButton* removeButton() const { return removeButton_; }
    QToolButton* autoLoginButton(int row) const;
    const OruCredentialsListModel& model() const { return *model_; }

private:
    void reload();
    void updatePasswords();
    std::vector<size_t> selectedRows() const;

    OruCredStore* store_ = nullptr;
    std::unique_ptr<OruCredentialsListModel> model_;
    QTableWidget* table_ = nullptr;
    QCheckBox* reveal_ = nullptr;
    QPushButton* removeButton_ = nullptr;
};

} // namespace quor::app
