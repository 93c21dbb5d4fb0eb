// SPDX-FileCopyrightText: 2027 The Tolka developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A clipboard owner and reader for the clipboard tests, run as a process of
// its own on the test's X display.
//
//   own [--format TYPE FILE]...   owns CLIPBOARD with those types through Qt;
//                                 prints "ready", and "lost" when another
//                                 program takes the clipboard, then exits
//   read DIR [--delay MS]         after the delay, reads the clipboard
//                                 through Qt; writes each type's data to
//                                 DIR/N and prints "N<TAB>TYPE" lines, or
//                                 "no owner"
//   refuse                        owns CLIPBOARD with raw Xlib, offering
//                                 text/plain ("kept") and
//                                 application/x-unreadable, whose requests
//                                 it refuses
//   hang                          owns CLIPBOARD and never answers
//   hang-one                      owns CLIPBOARD with raw Xlib, offering
//                                 text/plain ("before"),
//                                 application/x-hang, which it never
//                                 answers, and text/html ("<b>after</b>")
//   With TOLKA_TEST_SELECTION=PRIMARY in the environment, own and read
//   work on PRIMARY instead.
//   incr-stall                    owns CLIPBOARD with raw Xlib, offering
//                                 image/png, which it starts sending in
//                                 increments and stops after the first,
//                                 and text/plain ("after")

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

bool primary()
{
    return qgetenv("TOLKA_TEST_SELECTION") == "PRIMARY";
}

QClipboard::Mode mode()
{
    return primary() ? QClipboard::Selection : QClipboard::Clipboard;
}

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int own(const QStringList &arguments)
{
    auto *data = new QMimeData;
    for (int i = 0; i + 2 < arguments.size(); i += 3) {
        if (arguments[i] != QLatin1String("--format"))
            return 2;
        QFile file(arguments[i + 2]);
        if (!file.open(QIODevice::ReadOnly))
            return 2;
        data->setData(arguments[i + 1], file.readAll());
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setMimeData(data, mode());
    QObject::connect(clipboard, &QClipboard::changed, [clipboard](QClipboard::Mode changed) {
        if (changed == mode() && !(primary() ? clipboard->ownsSelection() : clipboard->ownsClipboard())) {
            say("lost");
            QCoreApplication::exit(0);
        }
    });
    say("ready");
    return QCoreApplication::exec();
}

int read(const QString &directory)
{
    Display *display = XOpenDisplay(nullptr);
    const bool owned =
        XGetSelectionOwner(display, XInternAtom(display, primary() ? "PRIMARY" : "CLIPBOARD", False)) != None;
    XCloseDisplay(display);
    if (!owned) {
        say("no owner");
        return 0;
    }
    const QMimeData *data = QGuiApplication::clipboard()->mimeData(mode());
    const QStringList formats = data ? data->formats() : QStringList();
    for (int i = 0; i < formats.size(); ++i) {
        QFile file(QDir(directory).filePath(QString::number(i)));
        if (!file.open(QIODevice::WriteOnly))
            return 2;
        file.write(data->data(formats[i]));
        std::printf("%d\t%s\n", i, qPrintable(formats[i]));
    }
    std::fflush(stdout);
    return 0;
}

enum class RawMode { Refuse, Hang, HangOne, IncrStall };

// A minimal selection owner in Xlib, for owners Qt would not imitate.
int rawOwner(RawMode mode)
{
    Display *display = XOpenDisplay(nullptr);
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom text = XInternAtom(display, "text/plain", False);
    const Atom unreadable = XInternAtom(display, "application/x-unreadable", False);
    const Atom hanging = XInternAtom(display, "application/x-hang", False);
    const Atom html = XInternAtom(display, "text/html", False);
    const Atom png = XInternAtom(display, "image/png", False);
    const Atom incr = XInternAtom(display, "INCR", False);
    // The one transfer in increments, and whether its first one is sent.
    Window incrRequestor = None;
    Atom incrProperty = None;
    bool incrStarted = false;
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    XSync(display, False);
    say("ready");
    if (mode == RawMode::Hang) {
        for (;;)
            pause();
    }
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == SelectionClear) {
            say("lost");
            return 0;
        }
        if (event.type == PropertyNotify && event.xproperty.window == incrRequestor
            && event.xproperty.atom == incrProperty && event.xproperty.state == PropertyDelete && !incrStarted) {
            // The first increment; the rest never comes.
            incrStarted = true;
            XChangeProperty(display, incrRequestor, incrProperty, png, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>("partial"), 7);
            XFlush(display);
            continue;
        }
        if (event.type != SelectionRequest)
            continue;
        const XSelectionRequestEvent &request = event.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        if (request.target == targets) {
            const Atom refusing[] = {targets, text, unreadable};
            const Atom hangingOne[] = {targets, text, hanging, html};
            const Atom stalling[] = {targets, png, text};
            const Atom *offered = mode == RawMode::HangOne ? hangingOne
                : mode == RawMode::IncrStall               ? stalling
                                                           : refusing;
            XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(offered), mode == RawMode::HangOne ? 4 : 3);
            reply.property = request.property;
        } else if (request.target == png && mode == RawMode::IncrStall) {
            XSelectInput(display, request.requestor, PropertyChangeMask);
            incrRequestor = request.requestor;
            incrProperty = request.property;
            const long size = 1 << 20;
            XChangeProperty(display, request.requestor, request.property, incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(&size), 1);
            reply.property = request.property;
        } else if (request.target == text) {
            const char *answer = mode == RawMode::HangOne ? "before" : mode == RawMode::IncrStall ? "after" : "kept";
            XChangeProperty(display, request.requestor, request.property, text, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(answer), int(std::strlen(answer)));
            reply.property = request.property;
        } else if (request.target == html) {
            XChangeProperty(display, request.requestor, request.property, html, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>("<b>after</b>"), 12);
            reply.property = request.property;
        } else if (request.target == hanging) {
            continue;
        }
        XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent *>(&reply));
        XFlush(display);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return 2;
    const QByteArray mode = argv[1];
    if (mode == "refuse")
        return rawOwner(RawMode::Refuse);
    if (mode == "hang")
        return rawOwner(RawMode::Hang);
    if (mode == "hang-one")
        return rawOwner(RawMode::HangOne);
    if (mode == "incr-stall")
        return rawOwner(RawMode::IncrStall);

    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(2);
    if (mode == "own")
        return own(arguments);
    if (mode == "read" && !arguments.isEmpty()) {
        int delay = 0;
        if (arguments.size() == 3 && arguments[1] == QLatin1String("--delay"))
            delay = arguments[2].toInt();
        if (delay > 0)
            usleep(useconds_t(delay) * 1000);
        return read(arguments[0]);
    }
    return 2;
}
