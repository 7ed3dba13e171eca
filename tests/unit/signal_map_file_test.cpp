#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <yaml-cpp/exceptions.h>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>

#include "config_fixture.h"
#include "generic_device/signal_map_file.h"
#include "generic_device/signal_map_forms.h"

namespace {

using Lines = std::vector<std::string>;
using IdAndName = std::pair<std::string, std::string>;

class SignalMapFile : public ConfigTest {
protected:
    // Runs the mode-1 step through InitSetting and returns its lines.
    Lines Load() { return Configure(Json::Value(Json::objectValue)); }

    // Expects InitSetting to leave with `Error` and the host base unconfigured.
    template <typename Error>
    void ExpectLoadFails() {
        CoutCapture capture;
        EXPECT_THROW(device.InitSetting(Json::Value(Json::objectValue)), Error);
        EXPECT_FALSE(HostConfigured());
    }
};

// The order matters: one test compares it with the device's own list, and another walks it
// backwards to check precedence.
const std::vector<std::string> kCandidates = {
    "./ini/17.yaml",
    "./ini/17.ini",
    "./ini/qk52v_dr.yaml",
    "./ini/qk52v_dr.ini",
    "./ini/vizudu/17.yaml",
    "./ini/vizudu/17.ini",
    "./ini/vizudu/qk52v_dr.yaml",
    "./ini/vizudu/qk52v_dr.ini",
};

// Both forms hold the same entries, with B before A, so a dump that lists A first shows the
// sorting.
const char kSmallIni[] = "[AI]\nB=123456789,b\nA=223456789,a\n[ALARM]\n系统总告警=900000001\n";
const char kSmallYaml[] =
    "AI:\n  B: 123456789,b\n  A: 223456789,a\nALARM:\n  系统总告警: 900000001\n";

// One "AI" value and the id and name it splits into.
struct SplitCase {
    const char* value;
    const char* id;
    const char* name;
};

// Only the first comma splits, and nothing is trimmed: "123456789 , name" keeps a blank at the end
// of the id and one at the start of the name. A value without a comma serves as both id and name.
const SplitCase kSplitCases[] = {
    {"0123456789,name", "0123456789", "name"},
    {"123456789,A相,电压", "123456789", "A相,电压"},
    {"123456789", "123456789", "123456789"},
    {"123456789,", "123456789", ""},
    {",name", "", "name"},
    {"123456789 , name", "123456789 ", " name"},
    {"", "", ""},
};

}  // namespace

TEST(SignalMapLookup, CandidatesAreTriedByDataIdThenTypeUnderIniThenVizuduYamlFirst) {
    EXPECT_EQ(generic_device::SignalMapCandidates("17", "qk52v_dr"), kCandidates);
}

TEST_F(SignalMapFile, FirstExistingCandidateIsTakenWhateverFollowsIt) {
    // With candidates k to 8 present, candidate k wins: this covers YAML over
    // INI, data id over type and ./ini/ over ./ini/vizudu/ pairwise.
    for (std::size_t k = kCandidates.size(); k-- > 0;) {
        // Files pile up from the last candidate to the first, so on each pass the new one competes
        // with all those after it. The loop tests k before lowering it, which lets the unsigned
        // index reach 0 and stop there.
        workDir.Write(kCandidates[k], "");
        EXPECT_EQ(generic_device::FindSignalMapFile("17", "qk52v_dr"), kCandidates[k]);
    }
}

TEST_F(SignalMapFile, YamlIsReadAndTheIniBesideItIgnored) {
    workDir.Write("ini/17.yaml", "AI:\n  Y: 123456789,from yaml\nALARM:\n");
    workDir.Write("ini/17.ini", "[AI]\nI=123456789,from ini\n[ALARM]\n");
    const Lines lines = Load();
    EXPECT_EQ(lines, (Lines{"parse ini/yaml filename:./ini/17.yaml", "AI 17",
                            "first:Y second:123456789 name:from yaml"}));
    EXPECT_EQ(device.aiSignalIdMap_.count("I"), 0u);
}

TEST_F(SignalMapFile, OnlyARegularFileOrALinkToOneIsACandidate) {
    // Each of these, at the first candidate, would hang the reader (a FIFO),
    // grow memory without end (a character device) or fail to read (a folder,
    // a dangling link); the next candidate is taken instead.
    struct NotAFile {
        const char* what;
        std::function<void(const std::string&)> make;
    };
    const NotAFile kinds[] = {
        {"folder", [this](const std::string& path) { workDir.MakeFolder(path); }},
        {"fifo", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"link to a device",
         [](const std::string& path) { std::filesystem::create_symlink("/dev/zero", path); }},
        {"dangling link",
         [](const std::string& path) { std::filesystem::create_symlink("missing.yaml", path); }},
    };
    // This is the candidate right after ini/17.yaml. Writing it also creates the ini folder, which
    // mkfifo and create_symlink need to exist.
    workDir.Write("ini/17.ini", kSmallIni);
    for (const NotAFile& kind : kinds) {
        // Clears the path for the next kind. For a link, remove_all deletes the link and not its
        // target.
        std::filesystem::remove_all("ini/17.yaml");
        kind.make("ini/17.yaml");
        EXPECT_EQ(generic_device::FindSignalMapFile("17", "qk52v_dr"), "./ini/17.ini") << kind.what;
    }

    std::filesystem::remove_all("ini/17.yaml");
    workDir.Write("maps/shared.yaml", kSmallYaml);
    // A relative link target is resolved from the folder of the link, hence the "../" before maps.
    std::filesystem::create_symlink("../maps/shared.yaml", "ini/17.yaml");
    EXPECT_EQ(Load()[0], "parse ini/yaml filename:./ini/17.yaml");
    // The one alarm of kSmallYaml proves that the content was read through the link.
    EXPECT_EQ(device.alarmSignalIdMap_.size(), 1u);
}

TEST_F(SignalMapFile, AFileLargerThanTheLimitFailsNamingItInEitherForm) {
    // resize_file extends the empty file with zero bytes, so a file of any size is made without
    // writing out its content.
    const auto sized = [](const std::string& path, long size) {
        std::filesystem::create_directories("ini");
        std::ofstream(path).close();
        std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    };
    // The limit is inclusive: a file of exactly 4194304 bytes passes, and one more byte fails.
    sized("ini/exact.ini", generic_device::kLargestSignalMapFile);
    EXPECT_NO_THROW(generic_device::CheckSignalMapFileSize("ini/exact.ini"));

    // The INI file of the first pass can stay, because the YAML file of the second comes earlier
    // among the candidates.
    for (const char* path : {"./ini/17.ini", "./ini/17.yaml"}) {
        sized(path, generic_device::kLargestSignalMapFile + 1);
        CoutCapture capture;
        try {
            device.InitSetting(Json::Value(Json::objectValue));
            ADD_FAILURE() << path << " was read";
        } catch (const boost::property_tree::ini_parser_error& error) {
            EXPECT_EQ(error.filename(), path);
            EXPECT_STREQ(error.what(), "./ini/17.ini: file is larger than 4194304 bytes");
        } catch (const YAML::Exception& error) {
            EXPECT_STREQ(error.what(), "file is larger than 4194304 bytes: ./ini/17.yaml");
        }
        // The file name is printed before the size is checked, so it appears even though the load
        // fails.
        EXPECT_EQ(capture.Lines(), Lines{std::string("parse ini/yaml filename:") + path});
        EXPECT_FALSE(HostConfigured());
        EXPECT_TRUE(device.aiSignalIdMap_.empty());
    }
}

TEST_F(SignalMapFile, DeviceTypeNamesTheFileWhenNoDataIdFileExists) {
    workDir.Write("ini/vizudu/qk52v_dr.ini", kSmallIni);
    // Belongs to another data id. Its text has no equals sign, so reading it as INI would throw.
    workDir.Write("ini/vizudu/18.ini", "not read");
    EXPECT_EQ(Load()[0], "parse ini/yaml filename:./ini/vizudu/qk52v_dr.ini");
    EXPECT_EQ(device.aiSignalIdMap_.size(), 2u);
}

TEST_F(SignalMapFile, NoFileReportsItAndKeepsTheMaps) {
    device.aiSignalIdMap_["kept"] = {"123456789", "kept"};
    device.alarmSignalIdMap_["kept"] = "1";
    // A missing file is no failure: the step prints its two lines, stores nothing, and InitSetting
    // goes on to the host base.
    EXPECT_EQ(Load(),
              (Lines{"data_id:17 model:qk52v_dr b ini not found", "parse ini/yaml filename:"}));
    EXPECT_EQ(device.aiSignalIdMap_.size(), 1u);
    EXPECT_EQ(device.alarmSignalIdMap_.size(), 1u);
    EXPECT_TRUE(HostConfigured());
}

TEST_F(SignalMapFile, IniFormPrintsEachAlarmAndDumpsTheSignalsInByteOrder) {
    workDir.Write("ini/17.ini", kSmallIni);
    EXPECT_EQ(
        Load(),
        (Lines{"parse ini/yaml filename:./ini/17.ini", "alarmSignalIdMap_ 系统总告警 : 900000001",
               "AI 17", "first:A second:223456789 name:a", "first:B second:123456789 name:b"}));
    EXPECT_EQ(device.alarmSignalIdMap_,
              (std::map<std::string, std::string>{{"系统总告警", "900000001"}}));
}

TEST_F(SignalMapFile, YamlFormStoresAlarmsSilently) {
    workDir.Write("ini/17.yaml", kSmallYaml);
    EXPECT_EQ(Load(),
              (Lines{"parse ini/yaml filename:./ini/17.yaml", "AI 17",
                     "first:A second:223456789 name:a", "first:B second:123456789 name:b"}));
    EXPECT_EQ(device.alarmSignalIdMap_,
              (std::map<std::string, std::string>{{"系统总告警", "900000001"}}));
}

TEST_F(SignalMapFile, LaterLoadsAddAndReplaceButNeverRemove) {
    workDir.Write("ini/17.ini", kSmallIni);
    Load();
    workDir.Write("ini/17.ini",
                  "[AI]\nA=323456789,new a\nC=423456789,c\n[ALARM]\n系统总告警=2,x\n");
    // Six lines: the file name, one alarm, the "AI 17" heading and the three signals now in the
    // map.
    const Lines lines = Load();
    EXPECT_EQ(device.aiSignalIdMap_, (generic_device::SignalIdMap{{"A", {"323456789", "new a"}},
                                                                  {"B", {"123456789", "b"}},
                                                                  {"C", {"423456789", "c"}}}));
    // An entry that is loaded again is replaced, and of "2,x" only the part before the comma is
    // kept.
    EXPECT_EQ(device.alarmSignalIdMap_.at("系统总告警"), "2");
    EXPECT_EQ(lines.size(), 6u) << "the dump lists every entry, the old B included";
}

TEST(SignalMapSplit, IdIsTheTextBeforeTheFirstCommaAndNameTheRest) {
    for (const SplitCase& c : kSplitCases) {
        EXPECT_EQ(generic_device::SplitMapValue(c.value), (IdAndName{c.id, c.name})) << c.value;
    }
}

TEST_F(SignalMapFile, BothFormsSplitValuesAlikeAndAlarmsKeepOnlyTheirId) {
    std::string ini = "[AI]\n";
    std::string yaml = "AI:\n";
    for (std::size_t i = 0; i < std::size(kSplitCases); ++i) {
        const std::string key = "s" + std::to_string(i);
        ini += key + "=" + kSplitCases[i].value + "\n";
        // The quotes keep YAML from trimming the blanks of a value and from reading the empty one
        // as null, so both forms deliver the same text.
        yaml += "  " + key + ": \"" + kSplitCases[i].value + "\"\n";
    }
    ini += "[ALARM]\n系统总告警=900000001,a comment, more\n";
    yaml += "ALARM:\n  系统总告警: 900000001,a comment, more\n";

    for (const auto& [file, text] :
         {std::pair{"ini/17.ini", ini}, std::pair{"ini/17.yaml", yaml}}) {
        // Loads merge into the maps, so a device used for both files could pass on entries left by
        // the first.
        TestableDevice fresh;
        fresh.SetDataId(17);
        workDir.Write(file, text);
        CoutCapture quiet;
        fresh.InitSetting(Json::Value(Json::objectValue));
        std::filesystem::remove(file);
        SCOPED_TRACE(file);
        for (std::size_t i = 0; i < std::size(kSplitCases); ++i) {
            EXPECT_EQ(fresh.aiSignalIdMap_.at("s" + std::to_string(i)),
                      (IdAndName{kSplitCases[i].id, kSplitCases[i].name}));
        }
        EXPECT_EQ(fresh.alarmSignalIdMap_.at("系统总告警"), "900000001");
    }
}

// yaml-cpp reads an empty value, ~ and null as the text "null", which becomes
// an id like any other; an empty INI value is the empty text, and an alarm
// left so has no id.
TEST_F(SignalMapFile, EmptyValueIsNullInYamlAndEmptyInIni) {
    using Alarms = std::map<std::string, std::string>;
    const struct {
        const char* file;
        const char* text;
        generic_device::SignalIdMap signals;
        Alarms alarms;
        std::vector<std::string> reportedIds;
    } forms[] = {
        {"ini/17.yaml",
         "AI:\n  A:\n  B: ~\n  C: \"null\"\nALARM:\n  系统总告警:\n  A路进线总开关告警: null\n",
         {{"A", {"null", "null"}}, {"B", {"null", "null"}}, {"C", {"null", "null"}}},
         {{"系统总告警", "null"}, {"A路进线总开关告警", "null"}},
         {"null", "null"}},
        {"ini/17.ini",
         "[AI]\nA=\nB=\nC=null\n[ALARM]\n系统总告警=\nA路进线总开关告警=\n",
         {{"A", {"", ""}}, {"B", {"", ""}}, {"C", {"null", "null"}}},
         {{"系统总告警", ""}, {"A路进线总开关告警", ""}},
         {}},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.file);
        TestableDevice fresh;
        services.Attach(fresh);
        fresh.SetDataId(17);
        std::filesystem::remove_all("ini");
        workDir.Write(form.file, form.text);
        {
            CoutCapture quiet;
            fresh.InitSetting(Json::Value(Json::objectValue));
        }
        EXPECT_EQ(fresh.aiSignalIdMap_, form.signals);
        EXPECT_EQ(fresh.alarmSignalIdMap_, form.alarms);

        fresh.data_.sys_alarm = 1;
        fresh.data_.breaker_a = 1;
        services.Clear();
        fresh.alarmSeq_ = 1;
        fresh.RunCheckThreshold();
        std::vector<std::string> reportedIds;
        for (const auto& call : services.Named("CheckThresholdBool")) {
            reportedIds.push_back(call.args[1].asString());
            EXPECT_TRUE(call.args[5].asBool());
        }
        EXPECT_EQ(reportedIds, form.reportedIds);
    }
}

TEST_F(SignalMapFile, ShortSignalIdIsStoredAndNamedOnce) {
    workDir.Write("ini/17.ini", "[AI]\n温度=12345678,t\n湿度=123456789,h\n[ALARM]\nx=1\n");
    const Lines lines = Load();
    // Nine characters is the shortest id that is not reported, and this one has eight. The line
    // comes before the alarm lines because the AI section is handled first.
    EXPECT_EQ(lines[1],
              "signal 温度 id 12345678 is shorter than 9 characters: no threshold or "
              "report check");
    EXPECT_EQ(lines.size(), 6u) << "one line for the short id only";
    EXPECT_EQ(device.aiSignalIdMap_.at("温度"), (IdAndName{"12345678", "t"}));
}

TEST_F(SignalMapFile, IniWithoutAiFailsBeforeAnythingIsStored) {
    workDir.Write("ini/17.ini", "[ALARM]\n系统总告警=900000001\n");
    ExpectLoadFails<boost::property_tree::ptree_bad_path>();
    // AI is looked up before ALARM is touched, so the valid alarm entry in this file is not stored
    // either.
    EXPECT_TRUE(device.alarmSignalIdMap_.empty());
}

TEST_F(SignalMapFile, IniWithoutAlarmFailsAfterStoringAiAndPrintsNoDump) {
    // The INI reader drops a section without entries, so an empty one is missing too.
    for (const char* text :
         {"[AI]\nA=123456789,a\n[OTHER]\nx=1\n", "[AI]\nA=123456789,a\n[ALARM]\n"}) {
        workDir.Write("ini/17.ini", text);
        // Without this, the entry left by the first text would satisfy the size check for the
        // second.
        device.aiSignalIdMap_.clear();
        CoutCapture capture;
        EXPECT_THROW(device.InitSetting(Json::Value(Json::objectValue)),
                     boost::property_tree::ptree_bad_path);
        EXPECT_EQ(capture.Lines(), Lines{"parse ini/yaml filename:./ini/17.ini"});
        // The failure does not undo the AI entries: the map keeps what was stored before ALARM was
        // found missing.
        EXPECT_EQ(device.aiSignalIdMap_.size(), 1u);
        EXPECT_FALSE(HostConfigured());
    }
}

// The two forms differ here: a section missing from an INI file throws, while in YAML it is
// skipped and InitSetting carries on.
TEST_F(SignalMapFile, YamlWithoutASectionSkipsIt) {
    device.alarmSignalIdMap_["kept"] = "1";
    workDir.Write("ini/17.yaml", "AI:\n  A: 123456789,a\nOTHER: 1\n");
    // The file name, the "AI 17" heading and the one signal.
    EXPECT_EQ(Load().size(), 3u);
    EXPECT_EQ(device.alarmSignalIdMap_.size(), 1u);
    EXPECT_TRUE(HostConfigured());

    workDir.Write("ini/17.yaml", "ALARM:\n  系统总告警: 900000001\n");
    Load();
    // The entry put in by hand plus the new one. The signal A of the first file also stays,
    // although this file has no AI section.
    EXPECT_EQ(device.alarmSignalIdMap_.size(), 2u);
    EXPECT_EQ(device.aiSignalIdMap_.size(), 1u);
}

TEST_F(SignalMapFile, EmptyOrScalarYamlSectionsAddNothing) {
    // Only a mapping adds entries. Empty and scalar sections, an empty file and a list at the top
    // level all load as nothing, without an error.
    for (const char* text : {"AI:\nALARM:\n", "AI: 5\nALARM: text\n", "", "[1, 2]\n"}) {
        workDir.Write("ini/17.yaml", text);
        services.Clear();
        Load();
        EXPECT_TRUE(device.aiSignalIdMap_.empty()) << text;
        EXPECT_TRUE(device.alarmSignalIdMap_.empty()) << text;
        EXPECT_TRUE(HostConfigured()) << text;
    }
}

TEST_F(SignalMapFile, MalformedIniRaisesTheIniReadersError) {
    // An unclosed section name, a key repeated within its section, and a line without an equals
    // sign. The whole file is parsed before anything is stored, so the well-formed entries in the
    // second text do not reach the map.
    for (const char* text : {"[AI\nA=1\n", "[AI]\nA=1\nA=2\n[ALARM]\n", "[AI]\nno equals sign\n"}) {
        workDir.Write("ini/17.ini", text);
        ExpectLoadFails<boost::property_tree::ini_parser_error>();
        EXPECT_TRUE(device.aiSignalIdMap_.empty()) << text;
    }
}

TEST_F(SignalMapFile, MalformedYamlRaisesYamlCppsError) {
    workDir.Write("ini/17.yaml", "AI: [unclosed\n");
    ExpectLoadFails<YAML::ParserException>();
    // Unlike an empty file or a list, a scalar at the top level cannot be asked for a section, and
    // yaml-cpp throws.
    workDir.Write("ini/17.yaml", "just a scalar\n");
    ExpectLoadFails<YAML::BadSubscript>();
    // The items of a list have no key to serve as a signal name.
    workDir.Write("ini/17.yaml", "AI:\n  - 123456789,a\n");
    ExpectLoadFails<YAML::Exception>();
    // The id and name are split from text, and a nested mapping does not convert to text.
    workDir.Write("ini/17.yaml", "AI:\n  A: {id: 1}\n");
    ExpectLoadFails<YAML::BadConversion>();
    EXPECT_TRUE(device.aiSignalIdMap_.empty());
}

TEST_F(SignalMapFile, ExampleMapsGiveTheSameMapsInBothForms) {
    workDir.Write("ini/qk52v_dr.ini", ExampleMap("qk52v_dr.ini"));
    Load();
    TestableDevice fromYaml;
    fromYaml.SetDataId(17);
    // Written only after the first device has loaded the INI file. YAML comes before INI among the
    // candidates, so with both files present from the start both devices would read the YAML and
    // the comparison would prove nothing.
    workDir.Write("ini/qk52v_dr.yaml", ExampleMap("qk52v_dr.yaml"));
    {
        CoutCapture quiet;
        fromYaml.InitSetting(Json::Value(Json::objectValue));
    }
    EXPECT_EQ(device.aiSignalIdMap_.size(), 54u);
    EXPECT_EQ(device.alarmSignalIdMap_.size(), 9u);
    EXPECT_EQ(fromYaml.aiSignalIdMap_, device.aiSignalIdMap_);
    EXPECT_EQ(fromYaml.alarmSignalIdMap_, device.alarmSignalIdMap_);
}

TEST_F(SignalMapFile, ExampleMapNamesEveryNumericSignalAndEveryFixedAlarm) {
    workDir.Write("ini/qk52v_dr.yaml", ExampleMap("qk52v_dr.yaml"));
    const Lines lines = Load();
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("shorter"), std::string::npos) << line;

    // GenJsonData builds nothing until a cycle time is set. Only the names and kinds of the
    // members matter here, not their values.
    device.SetDataTime(boost::posix_time::time_from_string("2024-03-05 07:08:09"));
    device.GenJsonData();
    std::set<std::string> numeric;
    for (const std::string& name : device.jsonData_.getMemberNames()) {
        if (device.jsonData_[name].isNumeric()) numeric.insert(name);
    }
    std::set<std::string> mapped;
    std::set<std::string> ids;
    for (const auto& [name, idAndName] : device.aiSignalIdMap_) {
        mapped.insert(name);
        ids.insert(idAndName.first);
        EXPECT_GE(idAndName.first.size(), 9u) << name;
    }
    // Equality works in both directions: a numeric signal without a mapping fails, and so does a
    // mapped name that the document lacks or holds as text.
    EXPECT_EQ(mapped, numeric);
    // A repeated id would collapse in the set and leave fewer than 54.
    EXPECT_EQ(ids.size(), 54u) << "every signal has its own id";

    std::set<std::string> alarms;
    for (const auto& [name, id] : device.alarmSignalIdMap_) {
        alarms.insert(name);
        EXPECT_GE(id.size(), 9u) << name;
    }
    std::set<std::string> documented;
    for (const std::string& name : device.jsonData_["AlertArray"].getMemberNames()) {
        documented.insert(name);
    }
    // The alarm names must likewise match the members of AlertArray exactly, with none missing and
    // none extra.
    EXPECT_EQ(alarms, documented);
}
