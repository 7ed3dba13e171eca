// The rows drvhost reads back from its history file at a restart, holding
// anything: the newest record of a data id (the device's cache is restored
// from it) and the outbox's waiting messages. The database lives in memory,
// made once with drvhost's own tables; each input replaces every row, so
// its outcome depends on it alone. Whatever a column holds, the readers
// hand out what is stored there, or refuse with tools::UsageError.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tools/common/command_line.h"
#include "tools/drvhost/store/history_store.h"
#include "tools/drvhost/store/outbox.h"

namespace {

// One database shared by every connection of this process.
constexpr const char* kDatabase = "file:stored-rows-fuzz?mode=memory&cache=shared";
// Used as a modulus, so an input adds 0 to 15 rows to a table: a byte of 15 gives 15, a byte of 16
// gives none.
constexpr int kMaxRows = 16;

// A value of any storage class the fuzzer picks, bound to a statement.
void BindAny(sqlite3_stmt* statement, int column, fuzz::ByteReader& input) {
    // One byte decides both the class (kind % 4) and, for integers, the shift (kind / 4 % 33, so 0
    // to 32). A kind of 20 gives an integer shifted by 5. At a shift of 32 the value's top bit
    // reaches the sign bit, so negative integers turn up as well.
    const std::uint8_t kind = input.Byte();
    switch (kind % 4) {
        case 0:
            sqlite3_bind_int64(statement, column,
                               static_cast<std::int64_t>(input.Dword()) << (kind / 4 % 33));
            break;
        case 1:
            // Dividing by 7 gives mostly fractions, such as 1 / 7 = 0.142..., but also whole
            // reals, such as 14 / 7 = 2.0.
            sqlite3_bind_double(statement, column, static_cast<std::int32_t>(input.Dword()) / 7.0);
            break;
        case 2: {
            // The length is one byte, so at most 255 is asked for. The bytes may hold NULs or
            // invalid UTF-8. SQLITE_TRANSIENT makes SQLite copy them, which is needed because the
            // vector is gone before the statement runs.
            const std::vector<unsigned char> bytes = input.Bytes(input.Byte());
            sqlite3_bind_text(statement, column, reinterpret_cast<const char*>(bytes.data()),
                              static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            // An empty vector may have a null data(), which SQLite binds as NULL; that is how NULL
            // can reach a column although no kind stands for it.
            const std::vector<unsigned char> bytes = input.Bytes(input.Byte());
            sqlite3_bind_blob(statement, column, bytes.data(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT);
            break;
        }
    }
}

// The statement is never finalized here: the callers keep it for the whole process and run it
// again for each input.
sqlite3_stmt* Prepared(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) fuzz::Fail(sql);
    return statement;
}

// For statements that return no rows. The reset has to come before the next binding, as SQLite
// refuses to bind to a statement still under way, and clearing the bindings keeps one row's values
// out of the next.
void Run(sqlite3* db, sqlite3_stmt* statement) {
    const int step = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    // A value the table's constraints refuse is a row that cannot exist.
    if (step != SQLITE_DONE && step != SQLITE_CONSTRAINT) fuzz::Fail(sqlite3_errmsg(db));
}

// The newest row of a data id, read here directly, to compare with.
struct Stored {
    std::int64_t time = 0;
    // Stays empty for a NULL as well as for a value of no bytes.
    std::vector<unsigned char> record;
};

// The direct connection and drvhost's own stores work on the same in-memory database. Rows go in
// through the statements here, and what the stores read back is compared with what the last two
// statements read.
struct Database {
    // SQLite drops a shared in-memory database when its last connection closes, so this one is
    // never closed.
    sqlite3* db = nullptr;  // holds the database for the whole process
    drvhost::HistoryStore* history = nullptr;
    drvhost::Outbox* outbox = nullptr;
    drvhost::OutboxQueue* queue = nullptr;
    sqlite3_stmt* clear[3] = {};
    sqlite3_stmt* addRecord = nullptr;
    sqlite3_stmt* addMessage = nullptr;
    sqlite3_stmt* setDropped = nullptr;
    sqlite3_stmt* newest = nullptr;
    sqlite3_stmt* message = nullptr;

    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    Database() {
        // Has to come before SQLite is initialized by the first open. Without URI names,
        // "file:..." could be taken as the name of a file on disk.
        sqlite3_config(SQLITE_CONFIG_URI, 1);
        if (sqlite3_open(kDatabase, &db) != SQLITE_OK) fuzz::Fail("no database");
        // The stores are opened before any statement is prepared, because preparing fails on a
        // table that does not exist yet.
        history = new drvhost::HistoryStore(kDatabase);
        outbox = new drvhost::Outbox(kDatabase, drvhost::OutboxLimit{});
        queue = new drvhost::OutboxQueue(kDatabase);
        clear[0] = Prepared(db, "DELETE FROM history");
        clear[1] = Prepared(db, "DELETE FROM outbox");
        // SQLite keeps its AUTOINCREMENT counters here, and deleting a table's rows does not set
        // them back. Clearing them lets row ids start alike for each input.
        clear[2] = Prepared(db, "DELETE FROM sqlite_sequence");
        addRecord = Prepared(db, "INSERT INTO history (data_id, time, record) VALUES (?, ?, ?)");
        addMessage = Prepared(
            db,
            "INSERT INTO outbox (id, time, topic, payload, qos, retain) VALUES (?, 0, ?, ?, ?, ?)");
        setDropped = Prepared(db, "UPDATE outbox_dropped SET count = ? WHERE one = 1");
        // Newest means the highest row id, not the latest time: a row added later wins even if its
        // time is smaller.
        newest = Prepared(
            db, "SELECT time, record FROM history WHERE data_id = ? ORDER BY id DESC LIMIT 1");
        message = Prepared(db, "SELECT topic, payload, qos, retain FROM outbox WHERE id = ?");
    }
};

std::optional<Stored> NewestAsStored(sqlite3_stmt* select, std::uint32_t dataId) {
    sqlite3_bind_int64(select, 1, dataId);
    std::optional<Stored> stored;
    if (sqlite3_step(select) == SQLITE_ROW) {
        stored.emplace();
        stored->time = sqlite3_column_int64(select, 0);
        const auto* blob = static_cast<const unsigned char*>(sqlite3_column_blob(select, 1));
        // For an integer or a real, sqlite3_column_blob converts to text first, so a stored 12
        // reads as the two bytes "12". Asking for the length afterwards gives that of the
        // converted value. The copy must be made before the reset, which ends the pointer's life.
        if (blob != nullptr) stored->record.assign(blob, blob + sqlite3_column_bytes(select, 1));
    }
    sqlite3_reset(select);
    return stored;
}

// Reads the row directly first, then through HistoryStore, and wants the same answer. A refusal is
// a failure here, whatever the columns hold.
void CheckNewest(Database& database, std::uint32_t dataId) {
    const std::optional<Stored> expected = NewestAsStored(database.newest, dataId);
    std::optional<drvhost::HistoryStore::Record> record;
    try {
        record = database.history->Newest(dataId);
    } catch (const tools::UsageError&) {
        fuzz::Fail("a stored row refused");
    }
    fuzz::Check(record.has_value() == expected.has_value(), "newest record found wrongly");
    if (!record) return;
    fuzz::Check(record->time == expected->time, "record's time changed");
    fuzz::Check(record->bytes == expected->record, "record's bytes changed");
}

// Checks what After hands out: at most count messages, with ids above afterId and strictly rising,
// each equal to its row read directly.
void CheckMessages(Database& database, std::int64_t afterId, std::size_t count) {
    std::vector<drvhost::OutboxMessage> messages;
    try {
        messages = database.queue->After(afterId, count);
    } catch (const std::runtime_error&) {
        fuzz::Fail("stored messages refused");
    }
    fuzz::Check(messages.size() <= count, "more messages than asked for");
    // Starting from afterId lets the same comparison cover the first message; being strict, it
    // also catches an id handed out twice.
    std::int64_t previous = afterId;
    for (const drvhost::OutboxMessage& message : messages) {
        fuzz::Check(message.id > previous, "messages out of order");
        previous = message.id;
        sqlite3_stmt* select = database.message;
        sqlite3_bind_int64(select, 1, message.id);
        fuzz::Check(sqlite3_step(select) == SQLITE_ROW, "a message without its row");
        const auto* topic = static_cast<const char*>(sqlite3_column_blob(select, 0));
        // A NULL or empty column gives a null pointer, from which a string must not be built; ""
        // with length 0 stands in for it.
        const std::string storedTopic(topic != nullptr ? topic : "",
                                      static_cast<std::size_t>(sqlite3_column_bytes(select, 0)));
        const auto* payload = static_cast<const char*>(sqlite3_column_blob(select, 1));
        const std::string storedPayload(payload != nullptr ? payload : "",
                                        static_cast<std::size_t>(sqlite3_column_bytes(select, 1)));
        // SQLite keeps only the low 32 bits of a larger integer here: 4294967297 reads as 1, and
        // 4294967296 as 0, so a retain of that value counts as false. The queue must arrive at the
        // same numbers.
        const int qos = sqlite3_column_int(select, 2);
        const bool retain = sqlite3_column_int(select, 3) != 0;
        // Only after both strings are copied, since the column pointers end with the reset.
        sqlite3_reset(select);
        fuzz::Check(message.topic == storedTopic, "topic changed");
        fuzz::Check(message.payload == storedPayload, "payload changed");
        fuzz::Check(message.qos == qos && message.retain == retain, "qos or retain changed");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Database& database = *new Database();  // lives as long as the process
    // Empties the tables before any byte of the new input is used, so no row of the last input is
    // left.
    for (sqlite3_stmt* clear : database.clear) Run(database.db, clear);
    fuzz::ByteReader input(data, size);

    // Records of a few data ids, and messages with their rows' ids.
    const int records = input.Byte() % kMaxRows;
    for (int row = 0; row < records; ++row) {
        // Only ids 0 to 3 are stored, the same four that are asked for below. With so few, several
        // rows often share an id and the choice of the newest is put to the test.
        sqlite3_bind_int64(database.addRecord, 1, input.Byte() % 4);
        BindAny(database.addRecord, 2, input);
        BindAny(database.addRecord, 3, input);
        Run(database.db, database.addRecord);
    }
    const int messages = input.Byte() % kMaxRows;
    for (int row = 0; row < messages; ++row) {
        // The cast to a signed type makes negative row ids possible, and the ids need not rise in
        // the order of insertion.
        sqlite3_bind_int64(database.addMessage, 1, static_cast<std::int32_t>(input.Dword()));
        // Parameters 2 to 5 are topic, payload, qos and retain; the statement itself sets the time
        // to 0.
        for (int column = 2; column <= 5; ++column) BindAny(database.addMessage, column, input);
        Run(database.db, database.addMessage);
    }
    BindAny(database.setDropped, 1, input);
    Run(database.db, database.setDropped);

    for (std::uint32_t dataId = 0; dataId < 4; ++dataId) CheckNewest(database, dataId);
    // The starting id is drawn from the same signed range as the row ids, so it can fall before,
    // among or after them. The count is 1 to 32, so it can be smaller than the at most 15 rows or
    // exceed them.
    CheckMessages(database, static_cast<std::int32_t>(input.Dword()), 1 + input.Byte() % 32);
    // The results of these two calls are not compared with anything; what is tested is that they
    // return without throwing, whatever the dropped count holds.
    database.queue->Count();
    database.queue->DroppedTotal();
    return 0;
}
