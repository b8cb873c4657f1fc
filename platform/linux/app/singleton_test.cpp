/*
 * The single instance: the frame codec against malformed input, and two
 * instance objects in one process handing over activation and arguments.
 */
#include "platform/linux/app/singleton.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLocalSocket>

#include "platform/linux/lib/shared/shell_test_env.h"
#include "tests/support/temp_folder.h"

namespace
{

std::string Frame(uint32_t id, uint32_t length, const std::string& payload)
{
    std::string out;
    for (uint32_t v : {id, length})
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return out + payload;
}

/* Complete, partial and malformed frames. */
TEST(SingletonFrame, DecodeTable)
{
    struct Case
    {
        std::string bytes;
        int expected;
    };
    const Case cases[] = {
        {Frame(273, 0, ""), 1},
        {Frame(274, 5, "[\"a\"]"), 1},
        {Frame(274, 5, "[\"a"), 0},
        {Frame(274, 0, "").substr(0, 6), 0},
        {Frame(275, 0, ""), -1},
        {Frame(275, 0, "").substr(0, 4), -1},
        {Frame(273, 1, "x"), -1},
        {Frame(274, ORU_SINGLETON_MAX_FRAME, ""), -1},
        {Frame(274, 0xFFFFFFFFu, ""), -1},
    };
    for (const Case& c : cases)
    {
        uint32_t id = 0;
        std::string payload;
        size_t used = 0;
        EXPECT_EQ(OruSingleton_DecodeFrame(c.bytes.data(), c.bytes.size(), &id, &payload, &used),
                  c.expected)
            << testing::PrintToString(c.bytes);
    }
    /* The encoder refuses what the decoder would. */
    EXPECT_TRUE(OruSingleton_EncodeFrame(274, std::string(ORU_SINGLETON_MAX_FRAME, 'x')).empty());
}

/* Only a non-empty array of strings in valid UTF-8 is an argument list. */
TEST(SingletonFrame, ArgumentsTable)
{
    const std::pair<std::string, int> cases[] = {
        {R"(["/usr/bin/quor-oru","quor://x"])", 2},
        {R"([])", -1},
        {R"(["a",1])", -1},
        {R"({"a":"b"})", -1},
        {"[\"\xff\"]", -1},
        {"not json", -1},
    };
    for (const auto& [payload, expected] : cases)
    {
        QStringList args;
        EXPECT_EQ(OruSingleton_DeserializeArguments(payload, &args), expected) << payload;
    }
    QStringList args;
    const QStringList original{QStringLiteral("/bin/q"), QStringLiteral("quor://é \"x\"")};
    ASSERT_EQ(OruSingleton_DeserializeArguments(OruSingleton_SerializeArguments(original), &args),
              2);
    EXPECT_EQ(args, original);
}

class RecordingDelegate : public OruConnectionDelegate
{
public:
    void connectWithArgs(const QStringList& args, QObject*) override { calls.append(args); }
    QList<QStringList> calls;
};

class Singleton : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.Ok());
        data_ = QString::fromStdString(folder_.Path());
        /* The socket goes into the data folder. */
        setenv("XDG_RUNTIME_DIR", "", 1);
        first_.setDelegate(&delegate_);
        QObject::connect(&first_, &OruSingleton::activateRequested, [this] { ++activations_; });
        ASSERT_TRUE(first_.lock(data_));
        ASSERT_TRUE(first_.listening());
    }

    quor::test::TempFolder folder_;
    QString data_;
    OruSingleton first_;
    RecordingDelegate delegate_;
    int activations_ = 0;
};

/* A second object for the same folder is refused the lock; its 273 brings
 * the first forward, its 274 delivers the arguments; both are owner-only. */
TEST_F(Singleton, SecondHandsOver)
{
    struct stat info = {};
    ASSERT_EQ(stat(first_.socketPath().toUtf8().constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    OruSingleton second;
    EXPECT_FALSE(second.lock(data_));
    EXPECT_TRUE(second.alreadyRunning());

    second.activate();
    PumpEventsUntil([&] { return activations_ == 1; }, 20000);
    EXPECT_EQ(activations_, 1);
    EXPECT_TRUE(delegate_.calls.isEmpty());

    char a0[] = "/usr/bin/quor-oru", a1[] = "QUOR://connect?id=1";
    char* argv[] = {a0, nullptr, a1};
    second.initialise(3, argv);
    second.connect();
    PumpEventsUntil([&] { return !delegate_.calls.isEmpty(); }, 20000);
    ASSERT_EQ(delegate_.calls.size(), 1);
    EXPECT_EQ(delegate_.calls[0], (QStringList{QString::fromUtf8(a0), QString::fromUtf8(a1)}));
    EXPECT_EQ(activations_, 2);
}

/* Another data folder is another instance. */
TEST_F(Singleton, OtherFolderRunsAlone)
{
    quor::test::TempFolder other;
    OruSingleton second;
    EXPECT_TRUE(second.lock(QString::fromStdString(other.Path())));
    EXPECT_NE(second.socketPath(), first_.socketPath());
}

/* Malformed frames start nothing and leave the instance answering. */
TEST_F(Singleton, MalformedFramesChangeNothing)
{
    OruSingleton second;
    ASSERT_FALSE(second.lock(data_));
    for (const std::string& frame :
         {Frame(274, 7, "[\"a\",1]"), Frame(273, 2, "xx"), Frame(999, 0, ""), Frame(274, 2, "[]")})
    {
        QLocalSocket socket;
        socket.connectToServer(first_.socketPath());
        ASSERT_TRUE(socket.waitForConnected(10000));
        socket.write(frame.data(), static_cast<qint64>(frame.size()));
        socket.waitForBytesWritten(10000);
        PumpEventsUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }, 20000);
    }
    EXPECT_EQ(activations_, 0);
    EXPECT_TRUE(delegate_.calls.isEmpty());
    second.activate();
    PumpEventsUntil([&] { return activations_ == 1; }, 20000);
    EXPECT_EQ(activations_, 1);
}

/* A peer of another uid is refused even when the socket's mode lets it in
 * (run as root only: the child becomes nobody). */
TEST_F(Singleton, OtherUidRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    const QByteArray path = first_.socketPath().toUtf8();
    ASSERT_EQ(chmod(path.constData(), 0666), 0);
    ASSERT_EQ(chmod(data_.toUtf8().constData(), 0755), 0);
    const std::string frame = Frame(273, 0, "");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            _exit(3);
        if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size()))
            _exit(4);
        char byte;
        /* Wait for the server to drop the connection. */
        (void)read(fd, &byte, 1);
        _exit(0);
    }
    int status = 0;
    PumpEventsUntil([&] { return waitpid(child, &status, WNOHANG) == child; }, 20000);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(activations_, 0);
}

} // namespace
