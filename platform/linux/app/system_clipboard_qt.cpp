/*
 * The Qt clipboard (see system_clipboard_qt.h) and the two places where
 * clipboard objects are made over it.
 */
#include "platform/linux/app/system_clipboard_qt.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/linux/app/sharee_ex.h"
#include "platform/linux/lib/shared/thread_helper.h"

namespace
{

/* The local types kept in a snapshot. */
const char* const kMappedTypes[] = {"text/plain", "text/html", "image/png", "image/bmp"};

class QtClipboard;

/* The promise placed on the clipboard: its data is asked for only when an
 * application pastes. */
class PromiseMimeData : public QMimeData
{
public:
    PromiseMimeData(QtClipboard* owner, QStringList types) : owner_(owner), types_(std::move(types))
    {
    }
    QStringList formats() const override { return types_; }
    bool hasFormat(const QString& type) const override { return types_.contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override;

private:
    QtClipboard* owner_;
    QStringList types_;
};

class QtClipboard : public OruSystemClipboard
{
public:
    QtClipboard()
    {
        OruGui_Post(
            [this]
            {
                QClipboard* clipboard = QGuiApplication::clipboard();
                if (!clipboard)
                    return;
                QObject::connect(clipboard, &QClipboard::changed, qApp,
                                 [this](QClipboard::Mode mode)
                                 {
                                     if (mode == QClipboard::Clipboard)
                                         OnChanged();
                                 });
            });
    }

    int ChangeCount() override { return changes_.load(); }

    std::vector<OruSystemClipboardItem> Snapshot() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        return snapshot_;
    }

    void WritePromise(const void* owner, const std::vector<std::string>& types,
                      OruClipboardFetchFn fetch) override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            owner_ = owner;
            fetch_ = std::move(fetch);
        }
        QStringList list;
        for (const std::string& type : types)
            list.append(QString::fromStdString(type));
        OruGui_Post(
            [this, list]
            {
                if (QClipboard* clipboard = QGuiApplication::clipboard())
                    clipboard->setMimeData(new PromiseMimeData(this, list), QClipboard::Clipboard);
            });
    }

    void Detach(const void* owner) override
    {
        std::unique_lock<std::mutex> guard(lock_);
        if (owner_ == owner)
        {
            owner_ = nullptr;
            fetch_ = nullptr;
        }
        /* A paste in progress ends soon: its object has been told to stop. */
        idle_.wait(guard, [this] { return fetching_ == 0; });
    }

    QByteArray Fetch(const QString& type)
    {
        OruClipboardFetchFn fetch;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!fetch_)
                return {};
            fetch = fetch_;
            fetching_++;
        }
        const std::vector<uint8_t> bytes = fetch(type.toStdString());
        {
            std::lock_guard<std::mutex> guard(lock_);
            fetching_--;
        }
        idle_.notify_all();
        return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<qsizetype>(bytes.size()));
    }

private:
    /* GUI thread. Our own promise is not read back: that would fetch it from the peer. */
    void OnChanged()
    {
        std::vector<OruSystemClipboardItem> snapshot;
        QClipboard* clipboard = QGuiApplication::clipboard();
        const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
        if (data && !dynamic_cast<const PromiseMimeData*>(data))
        {
            for (const char* type : kMappedTypes)
            {
                if (!data->hasFormat(QString::fromLatin1(type)))
                    continue;
                const QByteArray bytes = data->data(QString::fromLatin1(type));
                if (!bytes.isEmpty())
                    snapshot.push_back({type, std::vector<uint8_t>(bytes.begin(), bytes.end())});
            }
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            snapshot_.swap(snapshot);
        }
        changes_++;
    }

    std::atomic<int> changes_{0};
    std::mutex lock_;
    std::condition_variable idle_;
    std::vector<OruSystemClipboardItem> snapshot_;
    const void* owner_ = nullptr;
    OruClipboardFetchFn fetch_;
    int fetching_ = 0;
};

QVariant PromiseMimeData::retrieveData(const QString& type, QMetaType) const
{
    if (!types_.contains(type))
        return {};
    return owner_->Fetch(type);
}

void* CreateViewerObject(void* channelIface, OruSettings*)
{
    return OruQtClipboard_NewChannelObject(channelIface);
}

void StartObject(void* object)
{
    (void)OruClipboardChannelEx_Start(static_cast<OruClipboardChannelEx*>(object));
}

void FreeObject(void* object)
{
    OruClipboardChannelEx_Free(static_cast<OruClipboardChannelEx*>(object));
}

const OruShareeExChannelOps kViewerOps = {CreateViewerObject, StartObject, FreeObject};

} // namespace

OruSystemClipboard* OruQtClipboard_Instance(void)
{
    static QtClipboard* instance = new QtClipboard();
    return instance;
}

void OruQtClipboard_InstallViewerOps(void)
{
    OruShareeEx_SetChannelOps(ORU_SHAREE_EX_CLIPBOARD, &kViewerOps);
}

OruClipboardChannelEx* OruQtClipboard_NewChannelObject(void* openContext)
{
    return OruClipboardChannelEx_New(static_cast<OruClipboardChannel*>(openContext),
                                     OruQtClipboard_Instance());
}
