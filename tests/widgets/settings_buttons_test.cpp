#include <sys/stat.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include "FakeChooser.h"
#include "WindowFixture.h"
#include "panels/ConfigurationPanel.h"
#include "widgets/Look.h"

using namespace kivo;
using kivo::test::WindowFixture;

namespace {
const QStringList kBoxes{"txBezel", "txSecurity", "txWay", "txPulseSpeed", "txPPD"};

// What the panel shows: the selected option, the indicator boxes and the ticked bills.
struct Shown {
    int option = -1;
    QStringList boxes;
    QList<bool> bills;
    int bar = -1;
    bool operator==(const Shown&) const = default;
};
}  // namespace

class SettingsButtons : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        menu("Configuration");
        panel = find<ui::ConfigurationPanel>("frConfig");
        window->setFileChooser(&chooser);
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    void click(const QString& name) const { find<QAbstractButton>(name)->click(); }
    Shown shown() const {
        Shown s;
        for (int i = 0; i < 11; ++i)
            if (find<QAbstractButton>(QStringLiteral("opInt%1").arg(i))->isChecked()) s.option = i;
        for (const QString& box : kBoxes) s.boxes << find<QLineEdit>(box)->text();
        for (int i = 0; i < 12; ++i)
            s.bills << find<QCheckBox>(QStringLiteral("ckE%1").arg(i))->isChecked();
        s.bar = find<QScrollBar>("HScroll2")->value();
        return s;
    }
    // Clicks a settings button; the message box it shows, if any, is closed and its text kept.
    QString press(const QString& button, const QString& file) {
        chooser.next = file;
        QString seen;
        QTimer::singleShot(0, [&seen] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                seen = box->text();
                box->accept();
            }
        });
        click(button);
        QApplication::processEvents();  // the single shot, when no box came
        return seen;
    }
    void writeFile(const QString& name, const QByteArray& bytes) const {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // Settings unlike the start's on every key.
    void setOtherSettings() const {
        click("opInt4");
        for (const char* b : {"buCon1", "buCon3", "buCon5", "buCon7"}) click(b);
        find<QScrollBar>("HScroll2")->setValue(25);  // and the box beneath shows it
        for (int bill : {2, 7, 11}) find<QCheckBox>(QStringLiteral("ckE%1").arg(bill))->click();
    }

    QTemporaryDir dir;
    test::FakeChooser chooser;
    ui::ConfigurationPanel* panel = nullptr;
};

// The two buttons lie where no other control does, inside the panel, with their captions; the
// place of every other control is checked by the configuration panel's own table.
TEST_F(SettingsButtons, TouchNoOtherControl) {
    const std::pair<QString, QString> buttons[] = {{"cmdSaveSettings", "Save Settings\u2026"},
                                                   {"cmdLoadSettings", "Load Settings\u2026"}};
    for (const auto& [name, caption] : buttons) {
        auto* b = find<QPushButton>(name);
        EXPECT_EQ(b->text(), caption);
        EXPECT_TRUE(b->isVisible());
        EXPECT_TRUE(panel->rect().contains(b->geometry())) << name.toStdString();
        for (QWidget* other : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (other == b || other->objectName() == buttons[0].first ||
                other->objectName() == buttons[1].first)
                continue;
            EXPECT_FALSE(b->geometry().intersects(other->geometry()))
                << name.toStdString() << " covers " << other->objectName().toStdString();
        }
    }
    EXPECT_FALSE(
        find("cmdSaveSettings")->geometry().intersects(find("cmdLoadSettings")->geometry()));
    EXPECT_EQ(panel->geometry(), ui::twipRect(0, 0, 9795, 6735));
}

// Saved, changed, loaded: the controls and the working state are as they were, and the line
// heard nothing of it.
TEST_F(SettingsButtons, SaveThenLoadRestoresTheControls) {
    setOtherSettings();
    const Shown saved = shown();
    const WorkingState before = state();
    const std::size_t writes = line().writes().size();
    EXPECT_EQ(press("cmdSaveSettings", path("bench.json")), "");
    QFile file(path("bench.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(file.readAll()).object(),
              QJsonObject({{"interface", 5},
                           {"ppd", 25},
                           {"pulse", "slow"},
                           {"bezel", "on"},
                           {"security", "high"},
                           {"way", "one"},
                           {"bills", QJsonArray{1, 2, 4, 5, 6, 7, 9, 10, 11}}}));

    click("opInt0");
    for (const char* b : {"buCon0", "buCon2", "buCon4", "buCon6"}) click(b);
    find<QScrollBar>("HScroll2")->setValue(3);
    ASSERT_NE(shown(), saved);
    EXPECT_EQ(press("cmdLoadSettings", path("bench.json")), "");
    EXPECT_EQ(shown(), saved);
    for (auto field :
         {&WorkingState::hostInterface, &WorkingState::slowPulse, &WorkingState::steadyBezel,
          &WorkingState::highSecurity, &WorkingState::oneWay})
        EXPECT_EQ(state().*field, before.*field);
    EXPECT_EQ(state().pulsesPerDollar, 25);
    EXPECT_EQ(line().writes().size(), writes);
    EXPECT_EQ(chooser.asked, QStringList({"Save Settings", "Load Settings"}));
}

// A profile that cannot be used is refused naming the key at fault; the controls stay as they
// were and nothing is sent.
TEST_F(SettingsButtons, ABadProfileIsRefusedNamingItsKey) {
    const QByteArray good = R"({"interface": 1, "ppd": 4, "pulse": "fast", "bezel": "on",
        "security": "low", "way": "all", "bills": [1, 2]})";
    const struct {
        const char* name;
        QByteArray text;
        QString named;  // what the message must say after the file's name
    } cases[] = {
        {"unknown", QByteArray(good).replace("\"way\"", "\"lane\""), "lane: "},
        {"missing", QByteArray(good).replace("\"way\": \"all\",", ""), "way: "},
        {"ppd", QByteArray(good).replace("\"ppd\": 4", "\"ppd\": 128"), "ppd: "},
        {"interface", QByteArray(good).replace("\"interface\": 1", "\"interface\": 12"),
         "interface: "},
        {"bills", QByteArray(good).replace("[1, 2]", "[13]"), "bills: "},
        {"notjson", "interface=1", ""},
    };
    setOtherSettings();
    const Shown before = shown();
    const std::size_t writes = line().writes().size();
    for (const auto& c : cases) {
        writeFile(c.name, c.text);
        const QString seen = press("cmdLoadSettings", path(c.name));
        EXPECT_TRUE(seen.startsWith("Cannot load " + path(c.name) + ": " + c.named))
            << c.name << ": " << seen.toStdString();
        EXPECT_EQ(shown(), before) << c.name;
    }
    EXPECT_EQ(line().writes().size(), writes);
}

// What cannot be saved is said; a cancelled choice does nothing.
TEST_F(SettingsButtons, SaveProblemsAreNamed) {
    find<QLineEdit>("txPPD")->setText("200");
    EXPECT_EQ(press("cmdSaveSettings", path("ppd.json")),
              "Pulses Per Dollar must be a number from 0 to 127");
    EXPECT_FALSE(QFile::exists(path("ppd.json")));
    EXPECT_TRUE(chooser.asked.isEmpty());  // refused before a file was asked for

    find<QLineEdit>("txPPD")->setText("20");
    const QString nowhere = path("no/such/folder/p.json");
    EXPECT_TRUE(press("cmdSaveSettings", nowhere).startsWith("Cannot save " + nowhere + ": "));
    EXPECT_EQ(press("cmdSaveSettings", ""), "");
    EXPECT_EQ(press("cmdLoadSettings", ""), "");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
}

// Saving onto something that is not a regular file, or onto a read-only one, is refused before
// anything is written: a FIFO stays a FIFO (and nothing waits for a reader), a read-only file
// keeps every byte. Loading from a FIFO is refused at once too.
TEST_F(SettingsButtons, SavingOntoAFifoFolderOrReadOnlyFileIsRefused) {
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0644), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    writeFile("kept.json", "{\"old\": 1}\n");
    ASSERT_TRUE(QFile::setPermissions(path("kept.json"), QFile::ReadOwner | QFile::ReadGroup));
    const struct {
        const char* name;
        QString reason;
    } cases[] = {
        {"fifo", "not a regular file (a FIFO)"},
        {"folder", "not a regular file (a folder)"},
        {"kept.json", "Permission denied"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(press("cmdSaveSettings", path(c.name)),
                  "Cannot save " + path(c.name) + ": " + c.reason)
            << c.name;
    }
    struct stat fifo {};
    ASSERT_EQ(::stat(QFile::encodeName(path("fifo")).constData(), &fifo), 0);
    EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
    QFile kept(path("kept.json"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "{\"old\": 1}\n");
    EXPECT_TRUE(press("cmdLoadSettings", path("fifo"))
                    .startsWith("Cannot load " + path("fifo") + ": cannot read "))
        << "a FIFO";
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList({"fifo", "kept.json"}));
}
