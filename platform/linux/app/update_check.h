/*
 * The application's update check: on a worker of the global thread pool,
 * asks the core (core/client_update.h) whether the page at the UpdateHost
 * setting publishes a newer version; when it does, asks the user (Yes/No,
 * information icon, text "update.msgUpdateAvailable" with the product name,
 * the latest and the running version) and on Yes opens the download page
 * https://<host>/download through OruGui_OpenUrl. Failures are only logged
 * ("failed to initalise update check", "failed to check for update",
 * "no update available").
 *
 * Results: OruUpdateCheck_Run the check's result (1 newer, 0 not, -1
 * failed); -2 when the host is not a valid host.
 */
#pragma once

#include <string>

/* The download page of host. */
std::string OruUpdateCheck_DownloadUrl(const std::string& host);

/* The whole check on the calling thread (a worker: it waits for the box). */
int OruUpdateCheck_Run(const std::string& host);

/* OruUpdateCheck_Run on a worker; returns at once. */
void OruUpdateCheck_Start(const std::string& host);
