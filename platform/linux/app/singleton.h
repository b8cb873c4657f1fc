/*
 * One instance per user and data folder. The first process takes a lock
 * file and listens on a Unix-domain socket, both named after a hash of the
 * data folder, in $XDG_RUNTIME_DIR (else in the data folder). A second
 * process finds the lock taken, hands its arguments to the first over the
 * socket and quits:
 *
 *   frame  [u32 id][u32 length][length bytes], little-endian, 8 + length
 *          at most ORU_SINGLETON_MAX_FRAME bytes
 *   273    activate: bring the running instance forward; no payload
 *   274    connect with arguments: a JSON array of strings (UTF-8), the
 *          program path first
 *
 * The socket is owner-only and a peer of another uid is refused. Any frame
 * that is not exactly one of the two above (unknown id, payload on 273, a
 * 274 payload that is not a non-empty array of strings, an oversized
 * length) is dropped and changes nothing.
 *
 * OruSingleton is also the road of every connect request given as an
 * argument list inside the first instance: connect() hands the stored
 * arguments to the connection delegate directly.
 *
 * Threads: GUI thread only (the socket runs on the Qt event loop).
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>
#include <QStringList>

#include "utils/attributes.h"

class QLocalServer;
class QLocalSocket;
class QLockFile;

#define ORU_SINGLETON_MSG_ACTIVATE 273u
#define ORU_SINGLETON_MSG_CONNECT 274u
#define ORU_SINGLETON_MAX_FRAME (64u * 1024u)
/* Send and receive time-out of a hand-over. */
#define ORU_SINGLETON_TIMEOUT_MS 10000

/* Encodes a frame; an empty string when it would be larger than
 * ORU_SINGLETON_MAX_FRAME. */
std::string OruSingleton_EncodeFrame(uint32_t id, const std::string& payload);

/* The JSON array of args. */
std::string OruSingleton_SerializeArguments(const QStringList& args);

/* Reads the arguments of a 274 payload into *args: the count (at least 1),
 * or -1 when the payload is not a non-empty array of strings in valid
 * UTF-8. */
ORU_MUST_CHECK int OruSingleton_DeserializeArguments(const std::string& payload, QStringList* args);

/* Reads one frame from the front of data: 1 with *id and *payload set and
 * *used the bytes it took; 0 when more bytes are needed; -1 when the frame
 * is malformed (oversized, unknown id, payload on 273). */
ORU_MUST_CHECK int OruSingleton_DecodeFrame(const char* data, size_t size, uint32_t* id,
                                            std::string* payload, size_t* used);

/* Receives connect requests; the main window implements it. */
class OruConnectionDelegate
{
public:
    virtual ~OruConnectionDelegate() = default;
    /* args: the program path first. */
    virtual void connectWithArgs(const QStringList& args, QObject* sender) = 0;
};

class OruSingleton : public QObject
{
    Q_OBJECT

public:
    static OruSingleton& sharedInstance();

    /* A separate object (tests); sharedInstance() is the process's. */
    OruSingleton();
    ~OruSingleton() override;

    /* Stores the arguments; NULL entries are left out. */
    void initialise(int argc, char** argv);
    const QStringList& arguments() const { return args_; }

    /* Socket and lock paths for a data folder, in runtimeDir when it is a
     * usable absolute folder, else in the data folder. */
    static QString socketPathFor(const QString& dataFolder, const QString& runtimeDir);

    /* True when this process is the only instance for dataFolder. It then
     * listens (when the socket cannot be made it still answers true and
     * runs without hand-overs). Once per object. */
    bool lock(const QString& dataFolder);
    bool alreadyRunning() const { return alreadyRunning_; }
    /* Stops listening, removes the socket and gives the lock up (at
     * tear-down; the process ends without destructors). */
    void release();
    bool listening() const;
    QString socketPath() const { return socketPath_; }

    /* In a second instance sends 274 with the stored arguments; in the
     * first hands them to the delegate. */
    void connect();
    /* Sends 273. */
    void activate();
    /* Hands args to the delegate with this object as sender. */
    void connectWithArgs(const QStringList& args);

    /* Sends one frame to the socket of the first instance: 1 when it was
     * written, -1 otherwise. */
    ORU_MUST_CHECK int sendRequest(uint32_t id, const std::string& payload);

    void setDelegate(OruConnectionDelegate* delegate) { delegate_ = delegate; }

signals:
    /* "OruSingletonActivateNotification": another instance asked this one
     * to come forward. */
    void activateRequested();

private:
    void onNewConnection();
    void onReadable(QLocalSocket* socket);

    QStringList args_;
    bool alreadyRunning_ = false;
    bool locked_ = false;
    QString socketPath_;
    std::unique_ptr<QLockFile> lockFile_;
    QLocalServer* server_ = nullptr;
    OruConnectionDelegate* delegate_ = nullptr;
};
