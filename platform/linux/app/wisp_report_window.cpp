/*
 * The system report window (wisp_report_window.h).
 */
#include "platform/linux/app/wisp_report_window.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/linux/app/wisp_report_view_window.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/message_window.h"
#include "platform/linux/lib/shared/resource.h"
#include "platform/linux/lib/shared/thread_helper.h"

namespace quor::app
{

namespace
{

enum Column
{
    kColumnSelected,
    kColumnText, /* "columnText": the table's name */
    kColumnCount
};

QString Text(const char* key) { return OruI18nHelper::localisedString(key); }

QPushButton* LinkButton(QWidget* parent, const char* key)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    OruI18n_SetTitleKey(button, key);
    return button;
}

} // namespace

OruWispReportWindowController::OruWispReportWindowController(OruExecChannelEx* channel,
                                                             QWidget* parent,
                                                             OruWispReportResources resources)
    : QWidget(parent, Qt::Window),
      model_(this, OruGui_Post,
             resources ? std::move(resources)
                       : OruWispReportResources(OruWispReport_BundleResource))
{
    setWindowIcon(OruResource::sharedInstance().icon());
    const QByteArray product = Text("quor.productName").toUtf8();
    setWindowTitle(OruI18nHelper::stringWithFormat("wndWispReport.title", product.constData()));
    build();
    setChannel(channel);
    reloadTables();
    stateChanged();
    OruI18n_UpdateTree(this);
}

OruWispReportWindowController::~OruWispReportWindowController()
{
    /* The pages go with their windows, before the model removes its
     * folder. */
    for (const QPointer<OruWispReportViewWindowController>& view : views_)
        delete view.data();
}

void OruWispReportWindowController::build()
{
    auto* root = new QVBoxLayout(this);
    auto* header = new QLabel(this);
    OruI18n_SetTitleKey(header, "wndWispReport.lblHeader");
    QFont font = header->font();
    font.setBold(true);
    header->setFont(font);
    root->addWidget(header);
    auto* description = new QLabel(this);
    OruI18n_SetTitleKey(description, "wndWispReport.lblDescription");
    root->addWidget(description);

    txtReportTitle = new QLineEdit(this);
    OruI18n_SetPlaceholderKey(txtReportTitle, "wndWispReport.cueReportTitle");
    root->addWidget(txtReportTitle);
    cbxCustomQuery = new QCheckBox(this);
    OruI18n_SetTitleKey(cbxCustomQuery, "wndWispReport.cbxCustomQuery");
    root->addWidget(cbxCustomQuery);
    connect(cbxCustomQuery, &QCheckBox::toggled, this, &OruWispReportWindowController::onToggleSql);

    vwTabs = new QStackedWidget(this);
    tvTables = new QTableWidget(0, kColumnCount, vwTabs);
    tvTables->horizontalHeader()->hide();
    tvTables->verticalHeader()->hide();
    tvTables->setShowGrid(false);
    tvTables->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvTables->horizontalHeader()->setSectionResizeMode(kColumnSelected,
                                                       QHeaderView::ResizeToContents);
    tvTables->horizontalHeader()->setSectionResizeMode(kColumnText, QHeaderView::Stretch);
    connect(tvTables, &QTableWidget::itemChanged, this,
            &OruWispReportWindowController::onTableItemChanged);
    vwTabs->addWidget(tvTables);

    auto* sqlPage = new QWidget(vwTabs);
    auto* sqlLayout = new QVBoxLayout(sqlPage);
    sqlLayout->setContentsMargins(0, 0, 0, 0);
    txtCustomQuery = new QPlainTextEdit(sqlPage);
    sqlLayout->addWidget(txtCustomQuery);
    auto* samples = new QHBoxLayout();
    btnListTables = LinkButton(sqlPage, "wndWispReport.lnkListTables");
    btnQuerySchema = LinkButton(sqlPage, "wndWispReport.lnkQuerySchema");
    btnSampleQuery = LinkButton(sqlPage, "wndWispReport.lnkQuerySample");
    for (QPushButton* button : {btnListTables, btnQuerySchema, btnSampleQuery})
    {
        samples->addWidget(button);
        connect(button, &QPushButton::clicked, this, [this, button] { onDefinedQuery(button); });
    }
    samples->addStretch(1);
    sqlLayout->addLayout(samples);
    vwTabs->addWidget(sqlPage);
    root->addWidget(vwTabs, 1);

    auto* bottom = new QHBoxLayout();
    imgStatus = new QLabel(this);
    imgStatus->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
    imgStatus->setVisible(false);
    lblStatus = new QLabel(this);
    lblStatus->setTextFormat(Qt::PlainText);
    prgStatus = new QProgressBar(this);
    prgStatus->setTextVisible(false);
    prgStatus->setRange(0, 0);
    prgStatus->setMaximumWidth(120);
    btnGenerate = new QPushButton(this);
    OruI18n_SetTitleKey(btnGenerate, "wndWispReport.btnGenerate");
    btnGenerate->setDefault(true);
    connect(btnGenerate, &QPushButton::clicked, this, &OruWispReportWindowController::onGenerate);
    bottom->addWidget(imgStatus);
    bottom->addWidget(lblStatus, 1);
    bottom->addWidget(prgStatus);
    bottom->addWidget(btnGenerate);
    root->addLayout(bottom);
    resize(480, 420);
}

void OruWispReportWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
    if (loaded_)
        return;
    loaded_ = true;
    model_.GenerateTableList();
}

void OruWispReportWindowController::onGenerate()
{
    if (cbxCustomQuery->isChecked())
        (void)model_.GenerateSqlReport(txtCustomQuery->toPlainText().toStdString());
    else
        (void)model_.GenerateTableReport();
}

void OruWispReportWindowController::onToggleSql(bool on) { vwTabs->setCurrentIndex(on ? 1 : 0); }

void OruWispReportWindowController::onDefinedQuery(QObject* sender)
{
    const char* query = sender == btnListTables    ? kOruWispListTablesSample
                        : sender == btnQuerySchema ? kOruWispQuerySchemaSample
                        : sender == btnSampleQuery ? kOruWispSelectSample
                                                   : nullptr;
    if (query)
        txtCustomQuery->setPlainText(QString::fromUtf8(query));
}

std::vector<OruWispReportViewWindowController*> OruWispReportWindowController::reportWindows() const
{
    std::vector<OruWispReportViewWindowController*> windows;
    for (const QPointer<OruWispReportViewWindowController>& view : views_)
        if (view)
            windows.push_back(view.data());
    return windows;
}

void OruWispReportWindowController::reloadTables()
{
    reloading_ = true;
    const bool hasTables = model_.HasTables();
    const int rows = static_cast<int>(model_.RowCount());
    tvTables->setRowCount(rows);
    for (int row = 0; row < rows; row++)
    {
        auto* tick = new QTableWidgetItem();
        auto* name = new QTableWidgetItem();
        /* Table names come from the remote tool: plain item text. */
        name->setFlags(hasTables ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled);
        if (hasTables)
        {
            tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
            tick->setCheckState(model_.RowSelected(static_cast<size_t>(row)) ? Qt::Checked
                                                                             : Qt::Unchecked);
            name->setText(QString::fromStdString(model_.RowName(static_cast<size_t>(row))));
        }
        else
        {
            tick->setFlags(Qt::NoItemFlags);
            name->setText(Text("wndWispReport.cueNoTables"));
        }
        tvTables->setItem(row, kColumnSelected, tick);
        tvTables->setItem(row, kColumnText, name);
    }
    /* Rows can be selected only while there is a list. */
    tvTables->setSelectionMode(hasTables ? QAbstractItemView::ExtendedSelection
                                         : QAbstractItemView::NoSelection);
    tvTables->clearSelection();
    reloading_ = false;
}

void OruWispReportWindowController::onTableItemChanged(QTableWidgetItem* item)
{
    if (reloading_ || !item || item->column() != kColumnSelected || !model_.HasTables())
        return;
    model_.SetRowSelected(static_cast<size_t>(item->row()), item->checkState() == Qt::Checked);
}

void OruWispReportWindowController::stateChanged()
{
    const char* key = model_.StatusKey();
    lblStatus->setText(key ? Text(key) : QString());
    imgStatus->setVisible(model_.StatusImageVisible());
    prgStatus->setVisible(model_.Busy());
    btnGenerate->setEnabled(!model_.Busy());
}

void OruWispReportWindowController::showMessage(const char* key, uint32_t type)
{
    const QByteArray text = Text(key).toUtf8();
    (void)OruMessageWindow_MessageBox(this, text.constData(), nullptr, type);
}

void OruWispReportWindowController::updateReportTitle()
{
    model_.UpdateReportTitle(txtReportTitle->text().toStdString(),
                             Text("wndWispReport.fileDefaultReport").toStdString(),
                             cbxCustomQuery->isChecked());
}

void OruWispReportWindowController::reportWritten(const std::string& title, const std::string& path)
{
    auto* view = new OruWispReportViewWindowController(QString::fromStdString(title),
                                                       QString::fromStdString(path), this);
    views_.emplace_back(view);
    view->show();
    view->raise();
}

} // namespace quor::app
