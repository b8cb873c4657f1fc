/*
 * One instance per user and data folder (singleton.h).
 */
#include "platform/linux/app/singleton.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>

#include "utils/log_macros.h"
#include "utils/utf8.h"

#define TAG "OruSingleton"

namespace
{

void PutU32(std::string* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out->push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t GetU32(const char* data)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<uint8_t>(data[i]);
    return value;
}

/* The uid of the process at the other end of a connected Unix socket, or
 * -1 when it cannot be read. */
long PeerUid(qintptr fd)
{
    struct ucred credentials = {};
    socklen_t length = sizeof(credentials);
    if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return -1;
    return static_cast<long>(credentials.uid);
}

} // namespace

std::string OruSingleton_EncodeFrame(uint32_t id, const std::string& payload)
{
    if (payload.size() > ORU_SINGLETON_MAX_FRAME - 8)
        return std::string();
    std::string frame;
    PutU32(&frame, id);
    PutU32(&frame, static_cast<uint32_t>(payload.size()));
    frame += payload;
    return frame;
}

std::string OruSingleton_SerializeArguments(const QStringList& args)
{
    return QJsonDocument(QJsonArray::fromStringList(args))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

int OruSingleton_DeserializeArguments(const std::string& payload, QStringList* args)
{
    if (!args || !OruUtf8_IsValid(payload.data(), payload.size()))
        return -1;
    QJsonParseError error = {};
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(payload), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return -1;
    const QJsonArray array = document.array();
    if (array.isEmpty())
        return -1;
    QStringList result;
    for (const QJsonValue& value : array)
    {
        if (!value.isString())
            return -1;
        result.append(value.toString());
    }
    *args = result;
    return static_cast<int>(result.size());
}

int OruSingleton_DecodeFrame(const char* data, size_t size, uint32_t* id, std::string* payload,
                             size_t* used)
{
    if (size < 8)
        return size >= 4 && GetU32(data) != ORU_SINGLETON_MSG_ACTIVATE &&
                       GetU32(data) != ORU_SINGLETON_MSG_CONNECT
                   ? -1
                   : 0;
    const uint32_t messageId = GetU32(data);
    const uint32_t length = GetU32(data + 4);
    if (messageId != ORU_SINGLETON_MSG_ACTIVATE && messageId != ORU_SINGLETON_MSG_CONNECT)
        return -1;
    if (length > ORU_SINGLETON_MAX_FRAME - 8)
        return -1;
    if (messageId == ORU_SINGLETON_MSG_ACTIVATE && length != 0)
        return -1;
    if (size - 8 < length)
        return 0;
    *id = messageId;
    payload->assign(data + 8, length);
    *used = 8 + static_cast<size_t>(length);
    return 1;
}

OruSingleton& OruSingleton::sharedInstance()
{
    static OruSingleton* instance = new OruSingleton();
    return *instance;
}

OruSingleton::OruSingleton() = default;

OruSingleton::~OruSingleton() { release(); }

void OruSingleton::initialise(int argc, char** argv)
{
    args_.clear();
    for (int i = 0; argv && i < argc; ++i)
        if (argv[i])
            args_.append(QString::fromUtf8(argv[i]));
}

QString OruSingleton::socketPathFor(const QString& dataFolder, const QString& runtimeDir)
{
    const QString canonical = QFileInfo(dataFolder).absoluteFilePath();
    const QByteArray hash =
        QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    QString folder = dataFolder;
    const QFileInfo runtime(runtimeDir);
    if (!runtimeDir.isEmpty() && runtime.isAbsolute() && runtime.isDir() && runtime.isWritable())
        folder = runtimeDir;
    return QDir(folder).filePath(QStringLiteral("quor-oru-") + QString::fromLatin1(hash) +
                                 QStringLiteral(".sock"));
}

bool OruSingleton::lock(const QString& dataFolder)
{
    if (alreadyRunning_)
        return false;
    if (locked_)
        return true;
    socketPath_ = socketPathFor(dataFolder, qEnvironmentVariable("XDG_RUNTIME_DIR"));
    lockFile_ = std::make_unique<QLockFile>(socketPath_ + QStringLiteral(".lock"));
    lockFile_->setStaleLockTime(0);
    if (!lockFile_->tryLock(0))
    {
        if (lockFile_->error() == QLockFile::LockFailedError)
        {
            alreadyRunning_ = true;
            return false;
        }
        /* The lock file cannot be made at all: run alone, as when the
         * socket cannot be made. */
        ORU_WLOG_WARN(TAG, "the instance lock %s cannot be taken",
                      lockFile_->fileName().toUtf8().constData());
        locked_ = true;
        return true;
    }

    /* The lock is ours, so a socket file left behind is stale. */
    QLocalServer::removeServer(socketPath_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_))
    {
        ORU_WLOG_WARN(TAG, "cannot listen on %s: %s", socketPath_.toUtf8().constData(),
                      server_->errorString().toUtf8().constData());
        delete server_;
        server_ = nullptr;
    }
    else
    {
        ::chmod(socketPath_.toUtf8().constData(), S_IRUSR | S_IWUSR);
        ORU_WLOG_DBG(TAG, "listening for other instances on %s", socketPath_.toUtf8().constData());
        QObject::connect(server_, &QLocalServer::newConnection, this,
                         &OruSingleton::onNewConnection);
    }
    locked_ = true;
    return true;
}

void OruSingleton::release()
{
    if (server_)
    {
        server_->close();
        delete server_;
        server_ = nullptr;
    }
    if (lockFile_)
        lockFile_->unlock();
}

bool OruSingleton::listening() const { return server_ && server_->isListening(); }

void OruSingleton::onNewConnection()
{
    while (QLocalSocket* socket = server_->nextPendingConnection())
    {
        const long uid = PeerUid(socket->socketDescriptor());
        if (uid != static_cast<long>(geteuid()))
        {
            ORU_WLOG_WARN(TAG, "hand-over from uid %ld refused", uid);
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setReadBufferSize(ORU_SINGLETON_MAX_FRAME);
        QObject::connect(socket, &QLocalSocket::readyRead, this,
                         [this, socket] { onReadable(socket); });
        QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        /* A peer that never completes its frame is dropped. */
        QTimer::singleShot(ORU_SINGLETON_TIMEOUT_MS, socket, [socket] { socket->abort(); });
    }
}

void OruSingleton::onReadable(QLocalSocket* socket)
{
    QByteArray data = socket->property("oruBuffer").toByteArray();
    data += socket->read(ORU_SINGLETON_MAX_FRAME - data.size());
    uint32_t id = 0;
    std::string payload;
    size_t used = 0;
    const int decoded = OruSingleton_DecodeFrame(data.constData(), static_cast<size_t>(data.size()),
                                                 &id, &payload, &used);
    if (decoded == 0)
    {
        socket->setProperty("oruBuffer", data);
        return;
    }
    /* One frame per connection: whatever follows is not read. */
    socket->setProperty("oruBuffer", QVariant());
    socket->abort();
    socket->deleteLater();
    if (decoded < 0)
    {
        ORU_WLOG_WARN(TAG, "malformed hand-over dropped");
        return;
    }
    if (id == ORU_SINGLETON_MSG_ACTIVATE)
    {
        ORU_WLOG_INFO(TAG, "activate request received");
        emit activateRequested();
        return;
    }
    QStringList args;
    if (OruSingleton_DeserializeArguments(payload, &args) < 0)
    {
        ORU_WLOG_WARN(TAG, "connect request with a malformed argument list dropped");
        return;
    }
    ORU_WLOG_INFO(TAG, "connect request received with %d arguments", static_cast<int>(args.size()));
    emit activateRequested();
    connectWithArgs(args);
}

void OruSingleton::connect()
{
    if (alreadyRunning_)
    {
        if (sendRequest(ORU_SINGLETON_MSG_CONNECT, OruSingleton_SerializeArguments(args_)) != 1)
            ORU_WLOG_WARN(TAG, "the connect request could not be handed over");
        return;
    }
    connectWithArgs(args_);
}

void OruSingleton::activate()
{
    if (sendRequest(ORU_SINGLETON_MSG_ACTIVATE, std::string()) != 1)
        ORU_WLOG_WARN(TAG, "the activate request could not be handed over");
}

void OruSingleton::connectWithArgs(const QStringList& args)
{
    if (delegate_)
        delegate_->connectWithArgs(args, this);
}

int OruSingleton::sendRequest(uint32_t id, const std::string& payload)
{
    const std::string frame = OruSingleton_EncodeFrame(id, payload);
    if (frame.empty() || socketPath_.isEmpty())
        return -1;
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(ORU_SINGLETON_TIMEOUT_MS))
        return -1;
    socket.write(frame.data(), static_cast<qint64>(frame.size()));
    const bool written =
        socket.waitForBytesWritten(ORU_SINGLETON_TIMEOUT_MS) || socket.bytesToWrite() == 0;
    socket.disconnectFromServer();
    return written ? 1 : -1;
}
