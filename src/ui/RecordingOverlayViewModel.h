// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

// The recording card's view model: the dot, the title and the detail line for
// the dictation's current state, the detail already cut at its head to the
// card's two lines.

#include "ui/DictationStatus.h"
#include "ui/OverlayPresentation.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tolka {

// Gives QML two types: a value type of fixed measurements and an object that describes the current
// dictation. The object's dot colour, title and detail are all taken from presentation() at the
// moment they are read, so they follow the status without a copy to keep in step. One changed()
// signal stands for all four of these properties and makes bindings read them again. The
// measurements are the default member values below, used both by QML and by the C++ code that cuts
// the detail.
class RecordingOverlayLayout {
    Q_GADGET
    QML_VALUE_TYPE(recordingOverlayLayout)
    Q_PROPERTY(qreal spacing MEMBER spacing CONSTANT)
    Q_PROPERTY(qreal titleRowSpacing MEMBER titleRowSpacing CONSTANT)
    Q_PROPERTY(qreal dotSize MEMBER dotSize CONSTANT)
    Q_PROPERTY(qreal titleSize MEMBER titleSize CONSTANT)
    Q_PROPERTY(qreal detailSize MEMBER detailSize CONSTANT)
    Q_PROPERTY(int detailMaxLines MEMBER detailMaxLines CONSTANT)
    Q_PROPERTY(qreal horizontalPadding MEMBER horizontalPadding CONSTANT)
    Q_PROPERTY(qreal verticalPadding MEMBER verticalPadding CONSTANT)
    Q_PROPERTY(qreal minimumWidth MEMBER minimumWidth CONSTANT)
    Q_PROPERTY(qreal maximumWidth MEMBER maximumWidth CONSTANT)
    Q_PROPERTY(qreal cornerRadius MEMBER cornerRadius CONSTANT)
    Q_PROPERTY(qreal borderWidth MEMBER borderWidth CONSTANT)
    Q_PROPERTY(qreal borderOpacity MEMBER borderOpacity CONSTANT)

public:
    qreal spacing = 6;
    qreal titleRowSpacing = 6;
    qreal dotSize = 8;
    qreal titleSize = 13;
    // detail() converts this to a whole pixel size for its font, so a fraction would be dropped
    // there: 12.5 would be measured as 12.
    qreal detailSize = 12;
    int detailMaxLines = 2;
    qreal horizontalPadding = 14;
    qreal verticalPadding = 10;
    qreal minimumWidth = 220;
    // Together with horizontalPadding this decides where detail() cuts the text, so changing
    // either moves the cut.
    qreal maximumWidth = 360;
    qreal cornerRadius = 14;
    qreal borderWidth = 1;
    qreal borderOpacity = 0.08;
};

class RecordingOverlayViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the overlay controller")
    Q_PROPERTY(QColor dotColor READ dotColor NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(bool showsDetail READ showsDetail NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(tolka::RecordingOverlayLayout layout READ layout CONSTANT)

public:
    explicit RecordingOverlayViewModel(DictationStatus status, QObject *parent = nullptr);

    OverlayPresentation presentation() const;
    QColor dotColor() const { return colorFor(presentation().dotColor); }
    QString title() const { return presentation().title; }
    // Tests the uncut text, so no font measuring is needed to decide whether the line is there.
    bool showsDetail() const { return !presentation().detail.isEmpty(); }
    // Cut at its head to the lines the widest card holds.
    QString detail() const;
    RecordingOverlayLayout layout() const { return {}; }

Q_SIGNALS:
    void changed();

private:
    DictationStatus m_status;
};

} // namespace tolka
