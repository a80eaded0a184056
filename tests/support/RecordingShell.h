#pragma once

// A shell object for tests: records every call and answers from scripted queues (header-only, QtCore only).

#include "util/myShell.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <vector>

class TRecordingShell : public IShell {
public:
    struct TCall {
        QString Kind;    // "OpenURL", "BrowseForFolder", "OpenFileDialog", "ShowMessage"
        QString Text;    // the URL, the title, the filter or the message text
        QString Caption; // message boxes: the caption; folder pickers: the start folder
        std::uint32_t Flags = 0;
        bool Flag = false; // CanNew or MultiSelect
        QWidget* Owner = nullptr;
    };

    std::vector<TCall> Calls;
    std::deque<QString> FolderAnswers;        // empty queue: cancelled
    std::deque<QStringList> FileAnswers;      // empty queue: cancelled
    std::deque<std::uint32_t> MessageAnswers; // empty queue: IDOK

    void OpenURL(const QUrl& AURL) override { Calls.push_back({"OpenURL", AURL.toString(), {}, 0, false, nullptr}); }
    QString BrowseForFolder(const QString& ATitle, bool CanNew, const QString& AStartFolder) override {
        Calls.push_back({"BrowseForFolder", ATitle, AStartFolder, 0, CanNew, nullptr});
        return Pop(FolderAnswers, QString());
    }
    QStringList OpenFileDialog(const QString& AFilter, bool MultiSelect) override {
        Calls.push_back({"OpenFileDialog", AFilter, {}, 0, MultiSelect, nullptr});
        return Pop(FileAnswers, QStringList());
    }
    std::uint32_t ShowMessage(QWidget* AOwner, const QString& AText, std::uint32_t AFlg,
                              const QString& ACaption) override {
        Calls.push_back({"ShowMessage", AText, ACaption, AFlg, false, AOwner});
        return Pop(MessageAnswers, TMsgBox::IDOK);
    }

    // The calls of one kind, in order.
    std::vector<TCall> CallsOf(const QString& AKind) const {
        std::vector<TCall> result;
        for (const TCall& call : Calls)
            if (call.Kind == AKind)
                result.push_back(call);
        return result;
    }

private:
    template <typename T> static T Pop(std::deque<T>& AQueue, T ADefault) {
        if (AQueue.empty())
            return ADefault;
        T value = AQueue.front();
        AQueue.pop_front();
        return value;
    }
};
