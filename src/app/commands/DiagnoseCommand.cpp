// tolka diagnose: one report of everything a dictation needs, a line per
// check with its result and, for a failure, what to do. Exit status 0 when
// a dictation can run, 1 otherwise.

#include "app/commands/Commands.h"

#include "core/ProcessLocale.h"
#include "settings/TolkaSettings.h"
#include "readiness/PermissionsManager.h"
#include "platform/linux/LinuxPermissionBackend.h"
#include "platform/llm/LanguageModelConfig.h"
#include "platform/llm/LocalServerLanguageModel.h"
#include "platform/pocketsphinx/PocketSphinxEngine.h"
#include "platform/pulse/PulseAudioEngine.h"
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
#include <QLoggingCategory>

#include <cstdio>

namespace tolka::cli {

namespace {

constexpr char usage[] =
    "Usage: tolka diagnose\n"
    "\n"
    "Checks what a dictation needs and prints one line per check: the X display,\n"
    "XInput and XTest, the hotkey, the sound server and microphone, the speech\n"
    "model, the local language model, the permissions and the settings file.\n"
    "Exit status 0 when a dictation can run, 1 otherwise.\n";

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

void checkDisplay(Report &report, bool *haveDisplay)
{
    const X11Facts x11 = probeX11();
    *haveDisplay = x11.displayReachable;
    if (!x11.displayReachable) {
        report.fail("X display",
                    x11.displayName.isEmpty() ? QStringLiteral("DISPLAY is not set")
                                              : QStringLiteral("cannot open %1").arg(x11.displayName),
                    QStringLiteral("Run Tolka in an X11 session (Xorg, or XWayland under Wayland) with DISPLAY set."));
        return;
    }
    report.ok("X display", x11.displayName);
    if (x11.xinputMajor > 2 || (x11.xinputMajor == 2 && x11.xinputMinor >= 1))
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

void checkHotkey(Report &report, const QString &hotkeyName, const QString &settingsPath)
{
    // The key source says what it finds in a warning of its own; this report
    // says it once, below.
    QLoggingCategory::setFilterRules(QStringLiteral("app.tolka.Tolka.hotkey.warning=false"));
    X11KeySource source(hotkeyName, settingsPath);
    const KeySource::StartResult started = source.start([](HotkeyEdge) {});
    const QList<int> keycodes = source.hotkeyKeycodes();
    QLoggingCategory::setFilterRules(QString());
    if (!started.works) {
        report.fail("hotkey", QStringLiteral("\"%1\": the key cannot be watched").arg(hotkeyName),
                    QStringLiteral("See the X display and XInput lines above."));
        return;
    }
    if (keycodes.isEmpty()) {
        report.fail("hotkey", QStringLiteral("\"%1\": no key sends it").arg(hotkeyName),
                    X11KeySource::unusableHotkeyMessage(hotkeyName, settingsPath));
        return;
    }
    QStringList codes;
    for (int code : keycodes)
        codes << QString::number(code);
    report.ok("hotkey", QStringLiteral("\"%1\" on keycode %2").arg(hotkeyName, codes.join(QStringLiteral(", "))));
}

void checkSound(Report &report)
{
    switch (probeSoundServer(std::chrono::milliseconds(1500))) {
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
    PulseAudioEngine engine;
    const AudioFormat format = engine.inputFormat();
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
    auto engine = PocketSphinxEngine::makeDefault();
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
    report.ok("speech model", QStringLiteral("%1 (%2) installed").arg(identifier, *locale));
}

QCoro::Task<> checkLanguageModel(Report &report)
{
    const LanguageModelConfig config = LanguageModelConfig::load();
    if (config.endpoint.isEmpty() && config.problem.isEmpty()) {
        report.note("language model", QStringLiteral("no local server configured; AI cleanup uses basic formatting"),
                    QStringLiteral("Set \"endpoint\" in %1 to a llama.cpp or Ollama server on this machine.")
                        .arg(LanguageModelConfig::standardPath()));
        co_return;
    }
    auto model = std::make_shared<LocalServerLanguageModel>(config);
    co_await model->refreshAvailability();
    TextCleanupService cleanup(model);
    const auto message = cleanup.availabilityMessage();
    if (!message) {
        report.ok("language model", config.endpoint);
        co_return;
    }
    report.note("language model",
                (config.endpoint.isEmpty() ? QStringLiteral("(no endpoint)") : config.endpoint)
                    + QStringLiteral(": ") + *message,
                config.problem.isEmpty() ? QStringLiteral("Start the server, or check the endpoint in %1.")
                                               .arg(LanguageModelConfig::standardPath())
                                         : config.problem);
}

void checkPermissions(Report &report)
{
    PermissionsManager permissions(std::make_shared<LinuxPermissionBackend>());
    const auto line = [&report](const char *check, bool granted, const QString &detail, const QString &advice) {
        if (granted)
            report.ok(check, detail);
        else
            report.fail(check, detail, advice);
    };
    line("microphone access", permissions.microphoneStatus() == SimpleStatus::Granted,
         statusName(permissions.microphoneStatus()), QStringLiteral("See the sound server line above."));
    line("speech recognition", permissions.speechRecognitionStatus() == SimpleStatus::Granted,
         statusName(permissions.speechRecognitionStatus()), QStringLiteral("On-device recognition needs no grant."));
    line("paste keystrokes", permissions.accessibilityGranted(),
         permissions.accessibilityGranted() ? QStringLiteral("granted") : QStringLiteral("not granted"),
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
        if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
            std::fputs(usage, stdout);
            return 0;
        }
        std::fprintf(stderr, "tolka diagnose: unknown option '%s'; see 'tolka diagnose --help'\n",
                     qUtf8Printable(argument));
        return 2;
    }
    QCoreApplication application(argc, argv);
    Report report;
    std::printf("Tolka %s\n", TOLKA_VERSION);

    QString hotkeyName;
    checkSettings(report, &hotkeyName);
    bool haveDisplay = false;
    checkDisplay(report, &haveDisplay);
    if (haveDisplay)
        checkHotkey(report, hotkeyName, JsonFileUserDefaults::standardPath());
    else
        report.fail("hotkey", QStringLiteral("\"%1\": needs an X display").arg(hotkeyName),
                    QStringLiteral("See the X display line above."));
    checkSound(report);
    std::printf("%-5s %-20s %s\n", "", "locale", qUtf8Printable(processLocaleIdentifier()));
    checkSpeechModel(report);
    QCoro::waitFor(checkLanguageModel(report));
    checkPermissions(report);

    std::printf("\n%s\n", report.canDictate() ? "A dictation can run." : "A dictation cannot run; see FAIL above.");
    std::fflush(stdout);
    return report.canDictate() ? 0 : 1;
}

} // namespace tolka::cli
