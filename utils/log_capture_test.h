/*
 * Test helper: records the texts of the log lines written while it lives,
 * through the logging facility's callback appender, and restores the console
 * appender afterwards. Lines may come from any thread.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <winpr/wlog.h>

class OruLogCapture
{
public:
    OruLogCapture()
    {
        std::lock_guard<std::mutex> guard(Lock());
        Lines().clear();
        wLog* root = WLog_GetRoot();
        WLog_SetLogAppenderType(root, WLOG_APPENDER_CALLBACK);
        wLogCallbacks callbacks{};
        callbacks.message = Record;
        callbacks.data = Ignore;
        callbacks.image = Ignore;
        callbacks.package = Ignore;
        WLog_ConfigureAppender(WLog_GetLogAppender(root), "callbacks", &callbacks);
        WLog_OpenAppender(root);
    }
    ~OruLogCapture() { WLog_SetLogAppenderType(WLog_GetRoot(), WLOG_APPENDER_CONSOLE); }
    OruLogCapture(const OruLogCapture&) = delete;
    OruLogCapture& operator=(const OruLogCapture&) = delete;

    std::vector<std::string> Texts() const
    {
        std::lock_guard<std::mutex> guard(Lock());
        return Lines();
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static BOOL Record(const wLogMessage* message)
    {
        std::lock_guard<std::mutex> guard(Lock());
        Lines().push_back(message->TextString ? message->TextString : "");
        return TRUE;
    }
    static BOOL Ignore(const wLogMessage*) { return TRUE; }
};
