/*
 * Support of the shell tests (platform_shell_test): the process-wide
 * offscreen QApplication is made by a global test environment.
 */
#pragma once

#include <functional>

#include <QElapsedTimer>
#include <QString>

/* Runs the GUI event loop until condition holds or timeoutMs have passed. */
void PumpEventsUntil(const std::function<bool()>& condition, int timeoutMs);

/* What the answered box showed. */
struct AnsweredBox
{
    QString text;
    QString informative;
    int count = 0;
};

/* Clicks the button titled title (the first button when title is empty) of
 * the next modal message box, polling from a timer; records what it showed
 * in *seen when seen is not NULL (it must outlive the answer). */
void AnswerNextBox(const QString& title, AnsweredBox* seen = nullptr);
