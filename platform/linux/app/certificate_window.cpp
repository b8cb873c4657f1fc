/*
 * The certificate windows (certificate_window.h).
 */
#include "platform/linux/app/certificate_window.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QTableWidget>
#include <QTimeZone>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/cert_store.h"
#include "platform/linux/lib/shared/custom_views.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/resource.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/log_macros.h"

#define TAG "OruCertificateWindow"

namespace quor::app
{

namespace
{

/* Role of a chain item: its index in the chain. */
constexpr int kChainIndexRole = Qt::UserRole;
/* Role of a chain item: the name of its image. */
constexpr int kImageRole = Qt::UserRole + 1;

QTableWidgetItem* PlainItem(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    return item;
}

/* A table of label and value columns, no selection, no editing. */
QTableWidget* FieldTable(QWidget* parent, const char* name)
{
    auto* table = new QTableWidget(0, 2, parent);
    table->setObjectName(QString::fromLatin1(name));
    table->horizontalHeader()->hide();
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setWordWrap(false);
    return table;
}

/* A row of the table: a group row spans both columns in bold. */
void SetRow(QTableWidget* table, int row, bool group, const QString& label, const QString& value)
{
    QTableWidgetItem* first = PlainItem(label);
    if (group)
    {
        QFont font = first->font();
        font.setBold(true);
        first->setFont(font);
        table->setItem(row, 0, first);
        table->setSpan(row, 0, 1, 2);
        return;
    }
    table->setItem(row, 0, first);
    table->setItem(row, 1, PlainItem(value));
}

QString Utf8(const std::string& text) { return QString::fromStdString(text); }

OruCertDateFormatter DateFormatter()
{
    return [](int year, int month, int day, int hour, int minute, int second)
    {
        return OruCertificateExceptionWindowController::localizedDate(year, month, day, hour,
                                                                      minute, second)
            .toStdString();
    };
}

QPushButton* Button(QWidget* parent, const char* name, const char* key)
{
    auto* button = new QPushButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    OruI18n_SetTitleKey(button, key);
    button->setAutoDefault(false);
    return button;
}

} // namespace

/* ---- The prompt ---- */

OruCertificateExceptionWindowController::OruCertificateExceptionWindowController(
    OruCert* cert, const char* hostname, bool changed, QWidget* parent)
    : QDialog(parent), cert_(cert), certInfo_(OruCertInfo_New()),
      hostname_(hostname ? hostname : "")
{
    if (certInfo_ && OruCertInfo_InitWithCert(certInfo_, cert) != 1)
        ORU_WLOG_WARN(TAG, "the certificate could not be described");
    SetResult(0);
    setWindowIcon(OruResource::sharedInstance().icon());
    setWindowTitle(
        OruI18nHelper::stringWithFormat("wndCertificate.title", OruT("quor.productName")));
    auto* layout = new QVBoxLayout(this);

    /* A replaced certificate may be an attacker's: that text stands out. */
    lblExplanation_ = new QLabel(this);
    lblExplanation_->setObjectName(QStringLiteral("lblExplanation"));
    lblExplanation_->setWordWrap(true);
    OruI18n_SetTitleKey(lblExplanation_,
                        changed ? "wndCertificate.lblChanged" : "wndCertificate.lblExplanation");
    if (changed)
    {
        QFont font = lblExplanation_->font();
        font.setBold(true);
        lblExplanation_->setFont(font);
    }
    layout->addWidget(lblExplanation_);

    /* Row 0 names the group; rows 1 to 4 the summary. */
    const OruCertSummary summary = OruCertSummary_Make(certInfo_, DateFormatter());
    tvProperties_ = FieldTable(this, "tvProperties");
    tvProperties_->setRowCount(5);
    SetRow(tvProperties_, 0, true, OruI18nHelper::localisedString("wndCertificate.lblCertInfo"),
           QString());
    for (int i = 0; i < 4; i++)
        SetRow(tvProperties_, i + 1, false, Utf8(summary.labels[i]), Utf8(summary.values[i]));
    tvProperties_->resizeColumnToContents(0);
    tvProperties_->setMinimumWidth(420);
    tvProperties_->setFixedHeight(tvProperties_->verticalHeader()->length() +
                                  2 * tvProperties_->frameWidth());
    layout->addWidget(tvProperties_);

    /* The host is peer input: formatted as an argument, never as format. */
    cbxTrust_ = new QCheckBox(this);
    cbxTrust_->setObjectName(QStringLiteral("cbxTrust"));
    cbxTrust_->setText(
        OruI18nHelper::stringWithFormat("wndCertificate.lblAlwaysTrust", hostname_.c_str()));
    layout->addWidget(cbxTrust_);

    auto* buttons = new QHBoxLayout();
    btnView_ = Button(this, "btnView", "wndCertificate.btnView");
    buttons->addWidget(btnView_);
    buttons->addStretch(1);
    btnCancel_ = Button(this, "btnCancel", "wndCertificate.btnCancel");
    buttons->addWidget(btnCancel_);
    btnTrust_ = Button(this, "btnTrust", "wndCertificate.btnTrust");
    buttons->addWidget(btnTrust_);
    layout->addLayout(buttons);

    connect(btnTrust_, &QPushButton::clicked, this,
            &OruCertificateExceptionWindowController::Accept);
    connect(btnCancel_, &QPushButton::clicked, this,
            &OruCertificateExceptionWindowController::Decline);
    connect(btnView_, &QPushButton::clicked, this, &OruCertificateExceptionWindowController::View);
    OruI18n_UpdateTree(this);
}

OruCertificateExceptionWindowController::~OruCertificateExceptionWindowController()
{
    OruCertInfo_Free(certInfo_);
}

QString OruCertificateExceptionWindowController::localizedDate(int year, int month, int day,
                                                               int hour, int minute, int second)
{
    const QDateTime when(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
    return QLocale().toString(when, QLocale::ShortFormat);
}

int OruCertificateExceptionWindowController::ShowModal()
{
    exec();
    return result_;
}

void OruCertificateExceptionWindowController::Accept()
{
    if (cbxTrust_->isChecked())
    {
        OruCertStore* store = OruCertStore_Get();
        if (!store || OruCertStore_AddException(store, cert_, hostname_.c_str()) != 1)
            ORU_WLOG_ERR(TAG, "the certificate exception for %s could not be recorded",
                         hostname_.c_str());
        if (store)
            OruCertStore_Release();
    }
    SetResult(1);
    accept();
}

void OruCertificateExceptionWindowController::Decline()
{
    SetResult(0);
    reject();
}

void OruCertificateExceptionWindowController::View()
{
    auto* details = new OruCertificateWindowController(cert_, nullptr, nullptr, nullptr, this);
    details->setAttribute(Qt::WA_DeleteOnClose);
    details->setWindowModality(Qt::WindowModal);
    details->open();
}

void OruCertificateExceptionWindowController::SetResult(int result)
{
    result_ = result;
    setProperty(ORU_GUI_RESULT_PROPERTY, result);
}

/* ---- The details window ---- */

OruCertificateWindowController::OruCertificateWindowController(OruCert* cert, OruCert* trustCa,
                                                               OruCrl* caCrl, const char* name,
                                                               QWidget* parent)
    : QDialog(parent), chain_(OruCertChain_Make(cert, trustCa, caCrl, name))
{
    setProperty(ORU_GUI_RESULT_PROPERTY, 0);
    setWindowIcon(OruResource::sharedInstance().icon());
    setWindowTitle(
        OruI18nHelper::stringWithFormat("wndCertificateDetails.title", OruT("quor.productName")));
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(this);
    olChain_ = new QTreeWidget(splitter);
    olChain_->setObjectName(QStringLiteral("olChain"));
    olChain_->setHeaderHidden(true);
    olChain_->setRootIsDecorated(false);
    olChain_->setItemsExpandable(false);
    tvCert_ = FieldTable(splitter, "tvCert");
    splitter->addWidget(olChain_);
    splitter->addWidget(tvCert_);
    splitter->setStretchFactor(1, 1);
    layout->addWidget(splitter);
    resize(720, 480);

    auto* buttons = new QHBoxLayout();
    btnExport_ = Button(this, "btnExport", "wndCertificateDetails.btnExport");
    buttons->addWidget(btnExport_);
    buttons->addStretch(1);
    btnClose_ = Button(this, "btnClose", "wndCertificateDetails.btnClose");
    buttons->addWidget(btnClose_);
    layout->addLayout(buttons);

    /* A single line of descent: each item is the only child of the one
     * before it. */
    QTreeWidgetItem* parentItem = nullptr;
    QTreeWidgetItem* last = nullptr;
    for (size_t i = 0; i < chain_.size(); i++)
    {
        auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(olChain_);
        item->setText(0, Utf8(chain_[i]->commonName()));
        const bool root = i == 0 && OruCertInfo_IsCaIfPresent(chain_[i]->certInfo());
        item->setData(0, kChainIndexRole, static_cast<int>(i));
        item->setData(0, kImageRole,
                      root ? QStringLiteral("img_cert_root") : QStringLiteral("img_cert_std"));
        item->setIcon(0,
                      style()->standardIcon(root ? QStyle::SP_DriveNetIcon : QStyle::SP_FileIcon));
        parentItem = item;
        last = item;
    }
    olChain_->expandAll();
    /* Each name in the chain shows whole, indented as it is. */
    olChain_->resizeColumnToContents(0);
    olChain_->setMinimumWidth(olChain_->columnWidth(0) + 2 * olChain_->frameWidth());
    connect(olChain_, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item)
            {
                if (item)
                    loadCertificate(item->data(0, kChainIndexRole).toInt());
            });
    if (last)
        olChain_->setCurrentItem(last);

    connect(btnExport_, &QPushButton::clicked, this, &OruCertificateWindowController::Export);
    connect(btnClose_, &QPushButton::clicked, this, [this] { done(0); });
    OruI18n_UpdateTree(this);
}

OruCertificateWindowController::~OruCertificateWindowController() = default;

int OruCertificateWindowController::selectedIndex() const
{
    const QTreeWidgetItem* item = olChain_->currentItem();
    return item ? item->data(0, kChainIndexRole).toInt() : -1;
}

void OruCertificateWindowController::loadCertificate(int index)
{
    certModel_.clear();
    if (index >= 0 && static_cast<size_t>(index) < chain_.size())
        certModel_ =
            OruCertRows_Make(chain_[static_cast<size_t>(index)]->certInfo(), DateFormatter());
    tvCert_->clearSpans();
    tvCert_->setRowCount(static_cast<int>(certModel_.size()));
    for (size_t i = 0; i < certModel_.size(); i++)
        SetRow(tvCert_, static_cast<int>(i), certModel_[i].group, Utf8(certModel_[i].label),
               Utf8(certModel_[i].value));
    tvCert_->resizeColumnToContents(0);
    /* Values (fingerprints above all) show whole: the table asks for the
     * room of both columns and the window grows to give it. */
    int values = 0;
    for (int row = 0; row < tvCert_->rowCount(); row++)
        values =
            std::max(values, tvCert_->sizeHintForIndex(tvCert_->model()->index(row, 1)).width());
    /* One more pixel per column for the grid line. */
    tvCert_->setMinimumWidth(tvCert_->columnWidth(0) + values + 2 * tvCert_->frameWidth() + 2 +
                             tvCert_->verticalScrollBar()->sizeHint().width());
    tvCert_->scrollToTop();
}

bool OruCertificateWindowController::exportTo(const QString& path)
{
    const int index = selectedIndex();
    if (index < 0 || path.isEmpty())
        return false;
    return OruCertInfo_SaveFile(chain_[static_cast<size_t>(index)]->certInfo(),
                                path.toUtf8().constData()) == TRUE;
}

void OruCertificateWindowController::Export()
{
    const QString path =
        QFileDialog::getSaveFileName(this, QString(), QString(), QStringLiteral("*.cer;;*"));
    if (!path.isEmpty() && !exportTo(path))
        ORU_WLOG_DBG(TAG, "the certificate was not exported");
}

} // namespace quor::app
