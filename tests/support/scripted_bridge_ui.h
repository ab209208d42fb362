#pragma once

#include "client/bridge/bridge_ui.h"

#include <QList>

#include <optional>

namespace qh::test {

// The prompts' stand-in: records what it is asked and keeps each answer function, so that a test
// allows or denies later; with `autoAnswer` set it answers every question at once.
class ScriptedBridgeUi : public client::BridgeUi
{
public:
    void ask(const client::BridgeQuestion& question, Answer answer) override
    {
        asked.append(question);
        answers.append(answer);
        shown = true;
        if (autoAnswer) {
            shown = false;
            answer(*autoAnswer);
        }
    }

    void dismiss() override
    {
        ++dismissals;
        shown = false;
    }

    void bringToFront() override { ++broughtToFront; }

    // Answers the question shown last.
    void answerLast(bool allow)
    {
        shown = false;
        answers.last()(allow);
    }

    std::optional<bool> autoAnswer;
    QList<client::BridgeQuestion> asked;
    QList<Answer> answers;
    bool shown = false;
    int dismissals = 0;
    int broughtToFront = 0;
};

} // namespace qh::test
