// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The dictation state that the whole user interface shows. Two states are
// equal when their kind and, for an error, their message are equal.

#include <QMetaType>
#include <QObject>
#include <QString>

namespace tolka {

class TolkaState {
    Q_GADGET
    Q_PROPERTY(Kind kind READ kind CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)

public:
    enum class Kind { Idle, Recording, Processing, Inserting, Error };
    Q_ENUM(Kind)

    TolkaState() = default;

    static TolkaState idle() { return TolkaState(Kind::Idle); }
    static TolkaState recording() { return TolkaState(Kind::Recording); }
    static TolkaState processing() { return TolkaState(Kind::Processing); }
    static TolkaState inserting() { return TolkaState(Kind::Inserting); }
    static TolkaState error(QString message) { return TolkaState(Kind::Error, std::move(message)); }

    Kind kind() const { return m_kind; }
    // The error's message; empty for every other kind.
    QString message() const { return m_message; }

    bool isError() const { return m_kind == Kind::Error; }
    // Recording, processing or inserting: a dictation is under way.
    bool isBusy() const { return m_kind == Kind::Recording || m_kind == Kind::Processing || m_kind == Kind::Inserting; }

    friend bool operator==(const TolkaState &, const TolkaState &) = default;

private:
    explicit TolkaState(Kind kind, QString message = {}) : m_kind(kind), m_message(std::move(message)) { }

    Kind m_kind = Kind::Idle;
    QString m_message;
};

} // namespace tolka

Q_DECLARE_METATYPE(tolka::TolkaState)
