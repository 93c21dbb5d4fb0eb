// tolka diagnose: one report of everything a dictation needs, a line per
// check with its result and, for a failure, what to do. Exit status 0 when
// a dictation can run, 1 otherwise.

#include "app/commands/Commands.h"
#include "app/commands/CommandLine.h"
#include "app/commands/StandardStreams.h"

#include "core/ProcessLocale.h"
#include "settings/TolkaSettings.h"
#include "readiness/ReadinessFacts.h"
#include "platform/linux/LinuxPermissionBackend.h"
#include "platform/llm/LanguageModelConfig.h"
#include "platform/llm/LocalServerLanguageModel.h"
#include "platform/pocketsphinx/PocketSphinxEngine.h"
#include "platform/pulse/PulseProbe.h"
#include "platform/x11/X11Diagnostics.h"
#include "platform/x11/X11KeySource.h"
#include "platform/xdg/JsonFileUserDefaults.h"
#include "cleanup/TextCleanupService.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cstdio>

namespace tolka::cli {

namespace {

constexpr char usage[] =
    "Usage: tolka diagnose\n"
    "\n"
    "Checks what a dictation needs and prints one line per check: the X display,\n"
    "XInput and XTest, the hotkey, the sound server and microphone, the speech\n"
    "model, the local language model, the permissions and the settings file.\n"
    "Exit status 0 when a dictation can run, 1 otherwise or when the report\n"
    "cannot be written, 2 for a usage error.\n";

class Report {
public:
    void ok(const char *check, const QString &detail) { line("ok", check, detail, {}); }
    // Reported, but a dictation runs without it.
    void note(const char *check, const QString &detail, const QString &advice = {})
    {
        line("note", check, detail, advice);
    }
    void fail(const char *check, const QString &detail, const QString &advice)
    {
        m_canDictate = false;
        line("FAIL", check, detail, advice);
    }
    bool canDictate() const { return m_canDictate; }

private:
    static void line(const char *status, const char *check, const QString &detail, const QString &advice)
    {
        std::printf("%-5s %-20s %s\n", status, check, qUtf8Printable(detail));
        for (const QString &adviceLine : advice.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            std::printf("      %-20s -> %s\n", "", qUtf8Printable(adviceLine));
    }

    bool m_canDictate = true;
};

QString sampleTypeName(SampleType type)
{
    switch (type) {
    case SampleType::Int16:
        return QStringLiteral("16-bit");
    case SampleType::Int32:
        return QStringLiteral("32-bit");
    case SampleType::Float32:
        return QStringLiteral("float");
    }
    return {};
}

bool xinputUsable(const X11Facts &x11)
{
    return x11.xinputMajor > 2 || (x11.xinputMajor == 2 && x11.xinputMinor >= 1);
}

QString statusName(SimpleStatus status)
{
    switch (status) {
    case SimpleStatus::Granted:
        return QStringLiteral("granted");
    case SimpleStatus::Denied:
        return QStringLiteral("denied");
    case SimpleStatus::NotDetermined:
        break;
    }
    return QStringLiteral("not determined");
}

void checkDisplay(Report &report, const X11Facts &x11)
{
    if (!x11.displayReachable) {
        report.fail("X display",
                    x11.displayName.isEmpty() ? QStringLiteral("DISPLAY is not set")
                                              : QStringLiteral("cannot open %1").arg(x11.displayName),
                    QStringLiteral("Run Tolka in an X11 session (Xorg, or XWayland under Wayland) with DISPLAY set."));
        return;
    }
    report.ok("X display", x11.displayName);
    if (xinputUsable(x11))
        report.ok("XInput", QStringLiteral("%1.%2").arg(x11.xinputMajor).arg(x11.xinputMinor));
    else
        report.fail("XInput", QStringLiteral("version %1.%2; 2.1 or later is needed").arg(x11.xinputMajor).arg(x11.xinputMinor),
                    QStringLiteral("The hotkey is watched through XInput 2.1 raw key events; use an X server that has them."));
    if (x11.xtest)
        report.ok("XTest", QStringLiteral("present"));
    else
        report.fail("XTest", QStringLiteral("missing"),
                    QStringLiteral("The paste keystroke is sent through the XTest extension; enable it in the X server."));
}

// From the display's facts rather than a key source of its own: one
// connection for the whole report, and no start-up warning of the key
// source's to hide.
void checkHotkey(Report &report, const X11Facts &x11, const QString &hotkeyName, const QString &settingsPath)
{
    if (!x11.displayReachable) {
        report.fail("hotkey", QStringLiteral("\"%1\": needs an X display").arg(hotkeyName),
                    QStringLiteral("See the X display line above."));
        return;
    }
    if (!xinputUsable(x11)) {
        report.fail("hotkey", QStringLiteral("\"%1\": the key cannot be watched").arg(hotkeyName),
                    QStringLiteral("See the X display and XInput lines above."));
        return;
    }
    if (x11.hotkeyKeycodes.isEmpty()) {
        report.fail("hotkey", QStringLiteral("\"%1\": no key sends it").arg(hotkeyName),
                    X11KeySource::unusableHotkeyMessage(hotkeyName, settingsPath));
        return;
    }
    QStringList codes;
    for (int code : x11.hotkeyKeycodes)
        codes << QString::number(code);
    report.ok("hotkey", QStringLiteral("\"%1\" on keycode %2").arg(hotkeyName, codes.join(QStringLiteral(", "))));
}

void checkSound(Report &report, const SoundServerFacts &sound)
{
    switch (sound.state) {
    case SoundServerState::NotAnswering:
        report.fail("sound server", QStringLiteral("no server answers"),
                    QStringLiteral("Start PulseAudio, or PipeWire with pipewire-pulse; PULSE_SERVER names another "
                                   "server."));
        return;
    case SoundServerState::NoInput:
        report.fail("microphone", QStringLiteral("the default source is missing or only an output's monitor"),
                    QStringLiteral("Connect a microphone and make it the default input (pavucontrol, or your "
                                   "desktop's sound settings)."));
        return;
    case SoundServerState::HasInput:
        break;
    }
    report.ok("sound server", QStringLiteral("answers"));
    const AudioFormat &format = sound.inputFormat;
    if (!(format.sampleRate > 0) || format.channelCount <= 0) {
        report.fail("microphone", QStringLiteral("the default source reports no usable format"),
                    QStringLiteral("Pick another default input in your sound settings."));
        return;
    }
    report.ok("microphone", QStringLiteral("%1 Hz, %2 channel%3, %4")
                                .arg(format.sampleRate)
                                .arg(format.channelCount)
                                .arg(format.channelCount == 1 ? QString() : QStringLiteral("s"))
                                .arg(sampleTypeName(format.sampleType)));
}

void checkSpeechModel(Report &report)
{
    const QString identifier = processLocaleIdentifier();
    DecoderOptions options;
    options.modelProbeProgram = QCoreApplication::applicationFilePath();
    auto engine = PocketSphinxEngine::makeDefault(options);
    const auto locale = engine->supportedLocale(identifier);
    if (!locale) {
        report.fail("speech model", QStringLiteral("locale %1 is not supported").arg(identifier),
                    QStringLiteral("Install a model for it under $XDG_DATA_HOME/tolka/models/<locale>/, or run "
                                   "Tolka with LANG=en_US.UTF-8."));
        return;
    }
    if (!engine->isInstalled(*locale)) {
        report.fail("speech model", QStringLiteral("%1 (%2): not installed").arg(identifier, *locale),
                    QStringLiteral("The first dictation installs it from the model catalog; for English install "
                                   "Debian's pocketsphinx-en-us."));
        return;
    }
    if (const auto problem = engine->checkModel(*locale)) {
        report.fail("speech model", QStringLiteral("%1 (%2): %3").arg(identifier, *locale, *problem),
                    QStringLiteral("Remove or replace the damaged model directory; for English install Debian's "
                                   "pocketsphinx-en-us."));
        return;
    }
    report.ok("speech model", QStringLiteral("%1 (%2) installed").arg(identifier, *locale));
}

QCoro::Task<> checkLanguageModel(Report &report)
{
    const LanguageModelConfig config = LanguageModelConfig::load();
    // Without a usable endpoint the check asks no server.
    auto model = std::make_shared<LocalServerLanguageModel>(config);
    co_await model->refreshAvailability();
    TextCleanupService cleanup(model);
    const auto message = cleanup.availabilityMessage();
    if (!message) {
        report.ok("language model", model->displayEndpoint());
        co_return;
    }
    QString advice = config.problem;
    if (advice.isEmpty() && model->state() == LanguageModelState::NotConfigured)
        advice = QStringLiteral("Set \"endpoint\" to a llama.cpp or Ollama server on this machine; AI cleanup uses "
                                "basic formatting until then.");
    else if (advice.isEmpty())
        advice = QStringLiteral("Start the server, or check the endpoint in %1.").arg(model->configurationFile());
    report.note("language model", *message, advice);
}

// The permissions as the app derives them, from the facts found above
// rather than by asking the servers again.
void checkPermissions(Report &report, const X11Facts &x11, const SoundServerFacts &sound)
{
    ReadinessFacts facts;
    facts.soundInput = soundInputFor(sound.state);
    facts.pasteKeystrokes = !x11.displayReachable ? PasteKeystrokes::no(QStringLiteral("No X display"))
        : !x11.xtest                              ? PasteKeystrokes::no(QStringLiteral("The X display lacks XTest"))
                                                  : PasteKeystrokes::yes();
    const auto line = [&report](const char *check, bool granted, const QString &detail, const QString &advice) {
        if (granted)
            report.ok(check, detail);
        else
            report.fail(check, detail, advice);
    };
    const SimpleStatus microphone = microphoneStatusFor(facts.soundInput);
    line("microphone access", microphone == SimpleStatus::Granted, statusName(microphone),
         QStringLiteral("See the sound server line above."));
    // Recognition runs here and needs nobody's consent.
    report.ok("speech recognition", statusName(SimpleStatus::Granted));
    const PasteKeystrokes &keystrokes = facts.pasteKeystrokes;
    line("paste keystrokes", keystrokes.available, keystrokes.available ? QStringLiteral("available") : keystrokes.reason,
         QStringLiteral("See the X display and XTest lines above."));
}

void checkSettings(Report &report, QString *hotkeyName)
{
    const QString path = JsonFileUserDefaults::standardPath();
    QFile file(path);
    if (!file.exists()) {
        report.ok("settings", path + QStringLiteral(" (not written yet; defaults apply)"));
    } else if (!file.open(QIODevice::ReadOnly)) {
        report.note("settings", path + QStringLiteral(": cannot be read; defaults apply"),
                    QStringLiteral("Check the file's owner and permissions."));
    } else {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            report.note("settings", path + QStringLiteral(": not a JSON object; defaults apply"),
                        QStringLiteral("Tolka keeps it as settings.json.bad when it next saves a setting."));
        else
            report.ok("settings", path);
    }
    const TolkaSettings settings(std::make_unique<JsonFileUserDefaults>(path));
    *hotkeyName = settings.hotkeyDisplayName();
}

} // namespace

int runDiagnose(int &argc, char **argv, const QStringList &arguments)
{
    for (const QString &argument : arguments) {
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help"))
            return printHelp(QStringLiteral("diagnose"), usage);
        std::fprintf(stderr, "tolka diagnose: unknown option '%s'; see 'tolka diagnose --help'\n",
                     qUtf8Printable(argument));
        return 2;
    }
    QCoreApplication application(argc, argv);
    Report report;
    std::printf("Tolka %s\n", TOLKA_VERSION);

    QString hotkeyName;
    checkSettings(report, &hotkeyName);
    // Each server is asked once; every line below reads these facts.
    const X11Facts x11 = probeX11(hotkeyName);
    checkDisplay(report, x11);
    checkHotkey(report, x11, hotkeyName, JsonFileUserDefaults::standardPath());
    const SoundServerFacts sound = probeSoundServerFacts(std::chrono::milliseconds(1500));
    checkSound(report, sound);
    std::printf("%-5s %-20s %s\n", "", "locale", qUtf8Printable(processLocaleIdentifier()));
    checkSpeechModel(report);
    QCoro::waitFor(checkLanguageModel(report));
    checkPermissions(report, x11, sound);

    std::printf("\n%s\n", report.canDictate() ? "A dictation can run." : "A dictation cannot run; see FAIL above.");
    QString error;
    if (!flushStandardOutput(&error)) {
        printError(QStringLiteral("diagnose"), error);
        return 1;
    }
    return report.canDictate() ? 0 : 1;
}

} // namespace tolka::cli
