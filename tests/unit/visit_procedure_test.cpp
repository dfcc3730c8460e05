/*
 * Tests how procedure files are read and how unit codes are assigned to ports. A procedure file is
 * JSON listing steps (status, flash, config, code, sensor-check) for a line of units.
 * checkProcedure reads a file and resolves the files its steps name against the procedure's
 * folder. It returns a ProcedureCheck holding either the parsed Procedure or every problem found,
 * each naming the step number, the step's do and the field, with the verdict taken from the first
 * problem. assignUnitCodes matches --unit options to ports and reports a single problem text. The
 * fixture writes firmware, profile and procedure files into a temporary folder.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTemporaryDir>

#include "flash_files.h"
#include "visit/Procedure.h"

using namespace kivo;
using namespace kivo::visit;

namespace {

// A profile file; the config step that names it turns it into a Profile, which the first test
// checks field by field.
const QByteArray kUsaProfile =
    R"({"interface":6,"ppd":0,"pulse":"fast","bezel":"on","security":"high","way":"all","bills":[1,2,5]})";
// Inline settings of the same shape with other values, for a config step given without a profile
// file.
const char* const kSettings =
    R"({"interface":1,"ppd":25,"pulse":"slow","bezel":"flashing","security":"low","way":"one","bills":[]})";

// A folder with a firmware file, a short one, a profile and a bad profile, beside the procedure.
class ProcedureCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stops the test if the temporary folder could not be made, since every file below goes
        // into it.
        ASSERT_TRUE(dir_.isValid());
        // The firmware goes in a subfolder, so steps name it by a relative path, and "fw" itself
        // is a folder that a flash step must refuse.
        QDir(dir_.path()).mkpath("fw");
        firmware_ = test::firmwareBytes();
        test::writeFile(dir_.filePath("fw"), "K4A106.PDB", firmware_);
        // At 1000 bytes this file is expected to be too short, while the default size passes.
        test::writeFile(dir_.path(), "SHORT.PDB", test::firmwareBytes(1000));
        test::writeFile(dir_.path(), "usa.json", kUsaProfile);
        // This profile has no ppd, so a config step naming it fails on field profile.ppd.
        test::writeFile(dir_.path(), "bad.json", R"({"interface": 1})");
        // Lower-case hex, as toHex gives it.
        digest_ = QCryptographicHash::hash(firmware_, QCryptographicHash::Sha256).toHex();
    }
    // Each call overwrites line.json in the same folder, so the relative names in the text resolve
    // against dir_.
    ProcedureCheck check(const QByteArray& text) {
        return checkProcedure(test::writeFile(dir_.path(), "line.json", text));
    }
    // Wraps the given step objects in a procedure named "K4 line".
    QByteArray procedureWith(const QByteArray& steps) {
        return R"({"procedure": "K4 line", "steps": [)" + steps + "]}";
    }
    QTemporaryDir dir_;
    QByteArray firmware_;
    QByteArray digest_;
};

}  // namespace

TEST_F(ProcedureCheckTest, ASoundProcedureWithEveryStep) {
    // Has a status, a flash, two config steps and a code step. The digest is written in upper
    // case, yet the parsed step holds the lower-case form, so case in the digest does not matter.
    const QByteArray text = procedureWith(
        R"({"do":"status","model":[1,2],"faults":"none"},
           {"do":"flash","file":"fw/K4A106.PDB","sha256":")" +
        digest_.toUpper() + R"(","skip_if_revision":"K4A 1.06"},
           {"do":"config","profile":"usa.json","verify":true},
           {"do":"config","settings":)" +
        kSettings + R"(},
           {"do":"code"})");
    const ProcedureCheck c = check(text);
    // On failure, prints the first problem found.
    ASSERT_TRUE(c) << c.problems.front().text().toStdString();
    EXPECT_EQ(c.verdict(), Verdict::Ok);
    const Procedure& p = *c.procedure;
    EXPECT_EQ(p.name, "K4 line");
    // The procedure's own sha256 is the digest of its whole text in lower-case hex, not of any
    // file it names.
    EXPECT_EQ(p.sha256, QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
    ASSERT_EQ(p.steps.size(), 5u);
    EXPECT_EQ(p.steps[0].models, (std::vector<std::uint8_t>{1, 2}));
    EXPECT_TRUE(p.steps[0].noFaults);
    // The relative file name is stored as a full path under the procedure's folder.
    EXPECT_EQ(p.steps[1].file, QDir(dir_.path()).filePath("fw/K4A106.PDB"));
    EXPECT_EQ(p.steps[1].sha256, QString::fromLatin1(digest_));
    EXPECT_EQ(p.steps[1].skipIfRevision, "K4A 1.06");
    // usa.json maps as follows: interface 6, ppd 0, bezel "on" to steadyBezel 1 and security
    // "high" to highSecurity 1. Its bills [1,2,5] become five flags with the first, second and
    // fifth set.
    EXPECT_EQ(p.steps[2].profile, (Profile{.hostInterface = 6,
                                           .pulsesPerDollar = 0,
                                           .steadyBezel = 1,
                                           .highSecurity = 1,
                                           .bills = {true, true, false, false, true}}));
    EXPECT_TRUE(p.steps[2].verify);
    EXPECT_EQ(p.steps[3].profile.pulsesPerDollar, 25);
    // verify is false when the step leaves it out.
    EXPECT_FALSE(p.steps[3].verify);
    EXPECT_EQ(p.steps[4].kind, StepKind::Code);
    // True because the procedure has a code step; the UnitCodes tests rely on the same rule.
    EXPECT_TRUE(p.needsUnitCode());
}

TEST_F(ProcedureCheckTest, RefusalsNameTheStepAndTheField) {
    struct Row {
        const char* name;
        QByteArray text;
        Verdict verdict;
        int step;
        const char* doName;
        const char* field;
        const char* says;
    };
    const QByteArray status = R"({"do":"status"})";
    // Step 0 marks a problem with the file as a whole. Steps count from 1. doName is empty when do
    // is missing or unknown, or when the step is not an object. A nested field is named with a
    // dot, as profile.ppd or settings.bills.
    const Row rows[] = {
        {"not JSON", "{\"procedure\":", Verdict::BadArgument, 0, "", "", "not JSON"},
        {"a list", "[]", Verdict::BadArgument, 0, "", "", "not a JSON object"},
        {"no name", R"({"steps":[{"do":"code"}]})", Verdict::BadArgument, 0, "", "procedure",
         "missing"},
        {"no steps", R"({"procedure":"x","steps":[]})", Verdict::BadArgument, 0, "", "steps",
         "one step or more"},
        {"unknown top field", R"({"procedure":"x","steps":[{"do":"code"}],"author":"me"})",
         Verdict::BadArgument, 0, "", "author", "unknown field"},
        {"unknown do", procedureWith(status + R"(,{"do":"erase"})"), Verdict::BadArgument, 2, "",
         "do", "unknown step \"erase\""},
        {"missing do", procedureWith(R"({"file":"x"})"), Verdict::BadArgument, 1, "", "do",
         "missing"},
        {"step not an object", procedureWith(R"("status")"), Verdict::BadArgument, 1, "", "",
         "must be an object"},
        {"unknown field", procedureWith(R"({"do":"status","modle":[1]})"), Verdict::BadArgument, 1,
         "status", "modle", "unknown field"},
        {"field of another step", procedureWith(R"({"do":"code","file":"x"})"),
         Verdict::BadArgument, 1, "code", "file", "unknown field"},
        {"model not a list", procedureWith(R"({"do":"status","model":2})"), Verdict::BadArgument, 1,
         "status", "model", "list of model codes"},
        {"faults other than none", procedureWith(R"({"do":"status","faults":"some"})"),
         Verdict::BadArgument, 1, "status", "faults", R"(must be "none")"},
        {"missing firmware file", procedureWith(status + R"(,{"do":"flash","file":"K4A107.PDB"})"),
         Verdict::BadFile, 2, "flash", "file", "Cannot open K4A107.PDB"},
        {"short firmware file", procedureWith(R"({"do":"flash","file":"SHORT.PDB"})"),
         Verdict::BadFile, 1, "flash", "file", "SHORT.PDB is too short"},
        {"firmware file is a folder", procedureWith(R"({"do":"flash","file":"fw"})"),
         Verdict::BadFile, 1, "flash", "file", "it is a folder"},
        {"no file", procedureWith(R"({"do":"flash"})"), Verdict::BadArgument, 1, "flash", "file",
         "missing"},
        {"digest mismatch",
         procedureWith(R"({"do":"flash","file":"fw/K4A106.PDB","sha256":")" + QByteArray(64, 'a') +
                       R"("})"),
         Verdict::BadFile, 1, "flash", "sha256", "has the digest"},
        {"digest not hex", procedureWith(R"({"do":"flash","file":"fw/K4A106.PDB","sha256":"abc"})"),
         Verdict::BadArgument, 1, "flash", "sha256", "64 hexadecimal digits"},
        {"empty revision",
         procedureWith(R"({"do":"flash","file":"fw/K4A106.PDB","skip_if_revision":" "})"),
         Verdict::BadArgument, 1, "flash", "skip_if_revision", "must be a revision"},
        {"profile and settings",
         procedureWith(R"({"do":"config","profile":"usa.json","settings":)" +
                       QByteArray(kSettings) + "}"),
         Verdict::BadArgument, 1, "config", "settings", "not both"},
        {"neither profile nor settings", procedureWith(R"({"do":"config","verify":true})"),
         Verdict::BadArgument, 1, "config", "profile", "not neither"},
        {"missing profile", procedureWith(R"({"do":"config","profile":"eu.json"})"),
         Verdict::BadArgument, 1, "config", "profile", "eu.json"},
        {"bad profile", procedureWith(R"({"do":"config","profile":"bad.json"})"),
         Verdict::BadArgument, 1, "config", "profile.ppd", "missing"},
        {"bad settings",
         procedureWith(R"({"do":"config","settings":{"interface":1,"ppd":1,"pulse":"fast",)"
                       R"("bezel":"on","security":"low","way":"all","bills":[14]}})"),
         Verdict::BadArgument, 1, "config", "settings.bills", "bill 14"},
        {"verify as text", procedureWith(R"({"do":"config","profile":"usa.json","verify":"yes"})"),
         Verdict::BadArgument, 1, "config", "verify", "true or false"},
    };
    // Each text is checked on its own, and only the first problem is compared. A missing firmware
    // file, one that is too short, one that is a folder, or a digest mismatch gives BadFile. A
    // missing profile file gives BadArgument.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const ProcedureCheck c = check(r.text);
        ASSERT_FALSE(c);
        ASSERT_FALSE(c.problems.empty());
        const ProcedureProblem& p = c.problems.front();
        EXPECT_EQ(c.verdict(), r.verdict);
        EXPECT_EQ(p.step, r.step);
        EXPECT_EQ(p.doName.toStdString(), r.doName);
        EXPECT_EQ(p.field.toStdString(), r.field);
        // The message need only contain the expected words.
        EXPECT_TRUE(p.message.contains(QString::fromUtf8(r.says))) << p.text().toStdString();
    }
}

TEST_F(ProcedureCheckTest, EveryProblemIsFoundAndTheFirstDecides) {
    // Three bad steps in one procedure are all reported, in step order. The verdict is the first
    // one's BadFile even though the other two are BadArgument.
    const ProcedureCheck c = check(procedureWith(
        R"({"do":"flash","file":"K4A107.PDB"},{"do":"erase"},{"do":"config","profile":"bad.json"})"));
    ASSERT_EQ(c.problems.size(), 3u);
    EXPECT_EQ(c.verdict(), Verdict::BadFile);
    // For an unknown do, the text lists the known step names and leaves out the parenthesised do;
    // a known do appears in parentheses after the step number.
    EXPECT_EQ(c.problems[1].text(),
              R"(step 2 do: unknown step "erase" (status, flash, config, code or sensor-check))");
    EXPECT_EQ(c.problems[2].text(), "step 3 (config) profile.ppd: missing");
}

TEST_F(ProcedureCheckTest, AProcedureFileThatCannotBeRead) {
    // A procedure file that does not exist gives a single BadArgument problem naming the file.
    const ProcedureCheck c = checkProcedure(dir_.filePath("none.json"));
    ASSERT_EQ(c.problems.size(), 1u);
    EXPECT_EQ(c.verdict(), Verdict::BadArgument);
    EXPECT_TRUE(c.problems[0].text().contains("none.json"));
}

TEST(UnitCodes, ACodeForEveryPortWhenTheProcedureStoresOne) {
    // Two procedures that differ only in whether they hold a code step.
    Procedure withCode{.name = "line", .steps = {Step{.kind = StepKind::Code}}};
    Procedure without{.name = "line", .steps = {Step{.kind = StepKind::Status}}};
    const QStringList one{"/dev/ttyUSB0"}, two{"/dev/ttyUSB0", "/dev/ttyUSB1"};
    struct Row {
        const char* name;
        QStringList options;
        QStringList ports;
        const Procedure& procedure;
        QMap<QString, QString> codes;
        const char* problem = nullptr;
    };
    // An option is either a bare code, allowed only when there is one port, or port=code. With one
    // port, "A=B=C=D=E" is taken whole as the code. Codes given for a procedure without a code
    // step are still assigned.
    const Row rows[] = {
        {"one port, one code", {"K4-000123"}, one, withCode, {{"/dev/ttyUSB0", "K4-000123"}}},
        {"two ports, a code each",
         {"/dev/ttyUSB1=K4-000124", "/dev/ttyUSB0=K4-000123"},
         two,
         withCode,
         {{"/dev/ttyUSB0", "K4-000123"}, {"/dev/ttyUSB1", "K4-000124"}}},
        {"a code with an equals sign",
         {"A=B=C=D=E"},
         one,
         withCode,
         {{"/dev/ttyUSB0", "A=B=C=D=E"}}},
        {"no code needed", {}, two, without, {}},
        {"code without a code step", {"K4-000123"}, one, without, {{"/dev/ttyUSB0", "K4-000123"}}},
        {"missing code", {}, one, withCode, {}, "stores the unit's code: no --unit CODE"},
        {"one port without a code",
         {"/dev/ttyUSB0=K4-000123"},
         two,
         withCode,
         {},
         "no --unit /dev/ttyUSB1=CODE"},
        {"short code", {"K4-1"}, one, without, {}, "not a code that can be sent: \"K4-1\""},
        {"unknown port", {"/dev/ttyUSB7=K4-000123"}, two, withCode, {}, "is not one of the ports"},
        {"one code for two ports", {"K4-000123"}, two, withCode, {}, "names one unit"},
        {"two codes for a port",
         {"/dev/ttyUSB0=K4-000123", "/dev/ttyUSB0=K4-000124"},
         two,
         withCode,
         {},
         "two unit codes for /dev/ttyUSB0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Every problem comes back as one text, and success is shown by an empty one.
        const UnitCodes u = assignUnitCodes(r.options, r.ports, r.procedure);
        if (r.problem) {
            // The problem need only contain the expected words.
            EXPECT_TRUE(u.problem.contains(QString::fromUtf8(r.problem)))
                << u.problem.toStdString();
        } else {
            EXPECT_TRUE(u.problem.isEmpty()) << u.problem.toStdString();
            // On success, each port maps to its code, whatever order the options came in.
            EXPECT_EQ(u.byPort, r.codes);
        }
    }
}

// A procedure's text is read strictly, its profiles too: a key repeated anywhere refuses the
// whole, a whole number written with a fraction refuses its field, a field's name is shown with
// its control characters escaped.
TEST_F(ProcedureCheckTest, StrictTextRefusesRepeatsAndFractions) {
    test::writeFile(dir_.path(), "twice.json",
                    R"({"interface":1,"ppd":25,"pulse":"fast","bezel":"on","security":"low",)"
                    "\n"
                    R"("way":"all","bills":[1],"ppd":100})");
    // Settings without ppd and bills; each row completes them.
    const QByteArray settings =
        R"({"interface":1,"pulse":"fast","bezel":"on","security":"low","way":"all",)";
    // A duplicate key anywhere in the procedure text refuses the whole, so it is reported as step
    // 0 with no field, even inside a step's settings. A duplicate inside a profile file is
    // reported on the config step's profile field, with line numbers counted in that file. A
    // fraction is refused on its own field, with its step number.
    const struct {
        const char* name;
        QByteArray text;
        int step;
        const char* field;
        const char* message;
    } rows[] = {
        {"do twice", procedureWith(R"({"do":"status","do":"flash"})"), 0, "",
         R"(duplicate key "do" on line 1 (first on line 1))"},
        {"name twice",
         "{\"procedure\":\"a\",\n\"steps\":[{\"do\":\"code\"}],\n\"procedure\":\"b\"}", 0, "",
         R"(duplicate key "procedure" on line 3 (first on line 1))"},
        {"settings key twice",
         procedureWith(R"({"do":"config","settings":)" + settings + "\n" +
                       R"("ppd":25,"bills":[1],"ppd":100}})"),
         0, "", R"(duplicate key "ppd" on line 2 (first on line 2))"},
        {"profile file key twice", procedureWith(R"({"do":"config","profile":"twice.json"})"), 1,
         "profile", R"(duplicate key "ppd" on line 2 (first on line 1))"},
        {"settings ppd 6.0",
         procedureWith(R"({"do":"status"},{"do":"config","settings":)" + settings +
                       R"("ppd":6.0,"bills":[1]}})"),
         2, "settings.ppd", "must be written as a whole number, not 6.0"},
        {"model 1.0", procedureWith(R"({"do":"status","model":[4,1.0]})"), 1, "model",
         "must be written as a whole number, not 1.0"},
        {"control character in a field", procedureWith(R"({"do":"status","mo\u001bdel":[1]})"), 1,
         "mo\\u001bdel", "unknown field"},
    };
    // Every row here gives BadArgument, and the message must end with the expected text.
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const ProcedureCheck c = check(r.text);
        ASSERT_FALSE(c);
        const ProcedureProblem& p = c.problems.front();
        EXPECT_EQ(c.verdict(), Verdict::BadArgument);
        EXPECT_EQ(p.step, r.step);
        EXPECT_EQ(p.field.toStdString(), r.field);
        EXPECT_TRUE(p.message.endsWith(QString::fromUtf8(r.message))) << p.text().toStdString();
    }
}

// A unit code with a control character is refused, the character named and shown escaped.
TEST(UnitCodes, ControlCharactersAreRefusedAndNamed) {
    // Each option is given alone for one port, and the procedure holds a code step.
    const Procedure withCode{.name = "line", .steps = {Step{.kind = StepKind::Code}}};
    // Positions count from 1, and the character is shown as \x and two hex digits, including tab,
    // DEL and 0x85. For a port=code option, only the code part is quoted.
    const struct {
        QString option;
        const char* problem;
    } rows[] = {
        {QStringLiteral("K4A00001\x01"),
         R"(code "K4A00001\x01" holds the control character \x01 (character 9))"},
        {QStringLiteral("\x1b") + "K4A00001",
         R"(code "\x1bK4A00001" holds the control character \x1b (character 1))"},
        {QStringLiteral("K4A0\x7f") + "0001",
         R"(code "K4A0\x7f0001" holds the control character \x7f (character 5))"},
        {QStringLiteral("K4A0") + QChar(0x85) + "0001",
         R"(code "K4A0\x850001" holds the control character \x85 (character 5))"},
        {QStringLiteral("K4A00001\t"),
         R"(code "K4A00001\x09" holds the control character \x09 (character 9))"},
        {QStringLiteral("/dev/ttyUSB0=K4A00001\x01"),
         R"(code "K4A00001\x01" holds the control character \x01 (character 9))"},
        {QStringLiteral("/dev/ttyUSB7\x1b=K4A000011"), R"(--unit /dev/ttyUSB7\x1b=K4A000011:)"},
    };
    // In the last row the control character sits in the port part, so the problem quotes the whole
    // option instead.
    for (const auto& r : rows) {
        const UnitCodes u = assignUnitCodes({r.option}, {"/dev/ttyUSB0"}, withCode);
        EXPECT_TRUE(u.problem.startsWith(QString::fromUtf8(r.problem))) << u.problem.toStdString();
        // When any problem is found, no port gets a code.
        EXPECT_TRUE(u.byPort.isEmpty());
    }
}
