// Mailslots: one name per reader, whole messages in order, the reader's
// size and time-out rules, the writer's name forms, and who may deliver.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "platform/ipc/IpcInternal.h"
#include "platform/ipc/tests/IpcFixture.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/prefix.h"
#include "win/sync.h"

namespace {

// Each test works on a slot name of its own, kept in path_. The helpers wrap the public calls and
// leave GetLastError as the call set it, so a test can check the error right after a helper
// returns failure.
class MailslotTest : public IpcTest {
 protected:
  void SetUp() override {
    IpcTest::SetUp();
    path_ = u"\\\\.\\mailslot\\" + NewId();
  }

  // OPEN_EXISTING means that opening a writer never makes a slot: with no reader on the name the
  // result is INVALID_HANDLE_VALUE. The caller closes the handle.
  HANDLE OpenWriter(const std::u16string& path) {
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
  }

  // True needs both a successful call and a full count. An empty text passes with a count of 0,
  // which is how the tests send an empty message.
  static bool Write(HANDLE writer, const std::string& text) {
    DWORD written = 0;
    return WriteFile(writer, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
  }

  // A failure comes back as text, "<error N>", so one comparison covers both outcomes, and an
  // empty message ("") stays distinct from a failed read. A message longer than size fails here
  // and is not cut short.
  static std::string Read(HANDLE reader, DWORD size = 1024) {
    std::string buffer(size, '\0');
    DWORD read = 0;
    if (!ReadFile(reader, buffer.data(), size, &read, nullptr)) return "<error " + std::to_string(GetLastError()) + ">";
    buffer.resize(read);
    return buffer;
  }

  // The entries of the machine's mailslot folder.
  static std::size_t FilesThere() {
    // With an error_code the constructor gives the end iterator when the folder cannot be opened,
    // so a folder that does not exist yet counts as 0 and does not throw. The walk does not go
    // into subfolders; each of them counts as one entry.
    std::error_code ignored;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(win::PrefixPath("run/mailslot"), ignored);
         it != std::filesystem::directory_iterator(); ++it)
      ++count;
    return count;
  }

  std::u16string path_;
};

TEST_F(MailslotTest, OneReaderPerNameUntilItCloses) {
  // The folder may already hold other entries, so the test compares with this count and not with
  // zero.
  const std::size_t before = FilesThere();
  HANDLE reader = CreateMailslotW(path_.c_str(), 0, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  std::u16string upper = path_;
  // Raises the ASCII letters only: 'a' is 97, and 97 - 32 is 65, 'A'. The result is the same name
  // in another case, which has to collide with the slot that is open.
  for (auto& c : upper) c = static_cast<char16_t>(c >= u'a' && c <= u'z' ? c - 32 : c);
  for (const std::u16string& again : {path_, upper}) {
    EXPECT_EQ(CreateMailslotW(again.c_str(), 0, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  }
  ASSERT_TRUE(CloseHandle(reader));
  // Gone with its reader: writers fail, and the name can be taken again.
  EXPECT_EQ(OpenWriter(path_), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  reader = CreateMailslotW(path_.c_str(), 0, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  // Nothing of a closed slot stays in the shared folder.
  EXPECT_EQ(FilesThere(), before);

  // In order: a prefix with no name after it, a pipe's path, a path on a drive, and a slot on
  // another machine. A slot can be made on the local machine only, although writers may name
  // others.
  for (const char16_t* bad : {u"\\\\.\\mailslot\\", u"\\\\.\\pipe\\x", u"C:\\mailslot\\x", u"\\\\other\\mailslot\\x"}) {
    EXPECT_EQ(CreateMailslotW(bad, 0, 0, nullptr), INVALID_HANDLE_VALUE) << Narrow(bad);
  }
}

TEST_F(MailslotTest, ReadsWholeMessagesInOrderAndKeepsOneTooBigForTheBuffer) {
  HANDLE reader = CreateMailslotW(path_.c_str(), 0, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The starting values differ from the answers checked below, so a call that succeeded without
  // filling them in would be noticed.
  DWORD max_size = 1, next = 0, count = 1, timeout = 1;
  ASSERT_TRUE(GetMailslotInfo(reader, &max_size, &next, &count, &timeout));
  EXPECT_EQ(next, MAILSLOT_NO_MESSAGE);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(timeout, 0u);

  HANDLE writer = OpenWriter(path_);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // Three messages of 13, 0 and 3000 bytes. The empty one must be queued as a message in its own
  // right, which is why the count below is 3 and not 2.
  ASSERT_TRUE(Write(writer, "first message"));
  ASSERT_TRUE(Write(writer, ""));
  ASSERT_TRUE(Write(writer, std::string(3000, 'z')));

  // Values that are not wanted are passed as null. The size reported is that of the first message
  // in line, 13 for "first message", and not the total waiting.
  ASSERT_TRUE(GetMailslotInfo(reader, nullptr, &next, &count, nullptr));
  EXPECT_EQ(next, 13u);
  EXPECT_EQ(count, 3u);
  // Too small a buffer: the message stays for the next read.
  char small[4];
  // Starts at 99 so that the 0 expected below proves the failed read set the count itself.
  DWORD read = 99;
  EXPECT_FALSE(ReadFile(reader, small, sizeof small, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(Read(reader), "first message");
  // A next size of 0 means that an empty message is waiting. An empty queue is reported as
  // MAILSLOT_NO_MESSAGE instead, so the two must not be mixed up.
  ASSERT_TRUE(GetMailslotInfo(reader, nullptr, &next, &count, nullptr));
  EXPECT_EQ(next, 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(Read(reader), "");
  // The suite's reader: exactly the next size, with an OVERLAPPED and event.
  ASSERT_TRUE(GetMailslotInfo(reader, nullptr, &next, nullptr, nullptr));
  ASSERT_EQ(next, 3000u);
  std::vector<char> whole(next);
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The message is already waiting, so the read finishes inside the call and returns TRUE with its
  // count, even though an OVERLAPPED is given. Nothing has to wait on the event.
  ASSERT_TRUE(ReadFile(reader, whole.data(), next, &read, &overlapped));
  EXPECT_EQ(read, 3000u);
  EXPECT_EQ(std::string(whole.begin(), whole.end()), std::string(3000, 'z'));
  CloseHandle(overlapped.hEvent);
  ASSERT_TRUE(GetMailslotInfo(reader, nullptr, &next, &count, nullptr));
  EXPECT_EQ(next, MAILSLOT_NO_MESSAGE);
  EXPECT_EQ(count, 0u);

  // Writers and readers keep to their side.
  EXPECT_FALSE(WriteFile(reader, "x", 1, &read, nullptr));
  EXPECT_FALSE(ReadFile(writer, small, sizeof small, &read, nullptr));
  CloseHandle(writer);
  CloseHandle(reader);
}

TEST_F(MailslotTest, ReadTimeOuts) {
  HANDLE reader = CreateMailslotW(path_.c_str(), 0, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  char buffer[16];
  DWORD read = 0;
  // The slot was made with a time-out of 0, so a read that finds nothing fails at once and does
  // not block.
  EXPECT_FALSE(ReadFile(reader, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

  // The time-out belongs to the open slot and can be changed while it is in use; it applies to the
  // reads that follow. Here it becomes 20 milliseconds.
  ASSERT_TRUE(SetMailslotInfo(reader, 20));
  DWORD timeout = 0;
  ASSERT_TRUE(GetMailslotInfo(reader, nullptr, nullptr, nullptr, &timeout));
  EXPECT_EQ(timeout, 20u);
  EXPECT_FALSE(ReadFile(reader, buffer, sizeof buffer, &read, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SEM_TIMEOUT);

  // Waiting for ever ends with the next message.
  ASSERT_TRUE(SetMailslotInfo(reader, MAILSLOT_WAIT_FOREVER));
  // Either order gives the same result: a message written before the read starts is found waiting,
  // and one written later wakes the reader.
  std::thread writer_thread([this] {
    HANDLE writer = OpenWriter(path_);
    Write(writer, "late");
    CloseHandle(writer);
  });
  EXPECT_EQ(Read(reader), "late");
  writer_thread.join();
  CloseHandle(reader);
}

TEST_F(MailslotTest, WriterNameForms) {
  // Gives the machine a known name, so that the table can address it as \\name in both upper and
  // lower case and tell it from OTHER-PC.
  SetComputerName(u"CALVORIX-TEST");
  const std::u16string id = NewId();
  HANDLE reader = CreateMailslotW((u"\\\\.\\mailslot\\app\\" + id).c_str(), 0, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  struct Case {
    std::u16string path;
    DWORD error;
  };
  // The first five forms all lead to the one slot opened above. Another machine's name fails as a
  // bad network path, and an unknown name on this machine as a missing file. The order of the rows
  // matters, because the second loop reads the messages back in it.
  const Case cases[] = {
      {u"\\\\.\\mailslot\\app\\" + id, ERROR_SUCCESS},
      {u"\\\\.\\MAILSLOT\\APP\\" + id, ERROR_SUCCESS},
      {u"\\\\*\\mailslot\\app\\" + id, ERROR_SUCCESS},
      {u"\\\\calvorix-test\\mailslot\\app\\" + id, ERROR_SUCCESS},
      {u"\\\\CALVORIX-TEST\\mailslot\\app\\" + id, ERROR_SUCCESS},
      {u"\\\\OTHER-PC\\mailslot\\app\\" + id, ERROR_BAD_NETPATH},
      {u"\\\\.\\mailslot\\app\\" + NewId(), ERROR_FILE_NOT_FOUND},
  };
  int delivered = 0;
  for (const Case& c : cases) {
    HANDLE writer = OpenWriter(c.path);
    // ERROR_SUCCESS is 0, so a nonzero value marks a row whose open must fail with exactly that
    // error.
    if (c.error) {
      EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << Narrow(c.path);
      EXPECT_EQ(GetLastError(), c.error) << Narrow(c.path);
      continue;
    }
    ASSERT_NE(writer, INVALID_HANDLE_VALUE) << Narrow(c.path);
    // The message carries the path it was sent by, so the reads below can tell which form
    // delivered it.
    EXPECT_TRUE(Write(writer, "via " + Narrow(c.path)));
    ++delivered;
    CloseHandle(writer);
  }
  // The messages came through five separately opened writers and still have to arrive in the order
  // they were written. If one were lost, the slot's time-out of 0 would make the last Read return
  // its error text and not hang.
  for (const Case& c : cases) {
    if (c.error) continue;
    EXPECT_EQ(Read(reader), "via " + Narrow(c.path));
  }
  DWORD count = 9;
  GetMailslotInfo(reader, nullptr, nullptr, &count, nullptr);
  EXPECT_EQ(count, 0u);
  // The number of rows with ERROR_SUCCESS. Adding or removing such a row changes it.
  EXPECT_EQ(delivered, 5);
  CloseHandle(reader);
}

TEST_F(MailslotTest, OversizedAndLateWritesAreRefusedAndTheReaderGoesOn) {
  HANDLE reader = CreateMailslotW(path_.c_str(), 16, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  HANDLE writer = OpenWriter(path_);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  DWORD written = 5;
  // One byte over the slot's limit of 16. The writer's own call refuses it and sets the count from
  // 5 to 0, so nothing reaches the reader.
  EXPECT_FALSE(WriteFile(writer, std::string(17, 'a').data(), 17, &written, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(written, 0u);
  // A datagram over the limit sent past the writer's checks is dropped.
  pid_t raw = StartHelper({"mailslot-raw", Narrow(path_), "4000"});
  // Status 0 says only that the helper's send went through. That the reader dropped the record
  // shows further down, where the count is 1 and not 2.
  EXPECT_EQ(WaitHelper(raw), 0);
  // Exactly 16 bytes is still allowed: the limit is inclusive.
  EXPECT_TRUE(Write(writer, std::string(16, 'b')));
  DWORD max_size = 0, count = 0;
  ASSERT_TRUE(GetMailslotInfo(reader, &max_size, nullptr, &count, nullptr));
  EXPECT_EQ(max_size, 16u);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Read(reader), std::string(16, 'b'));

  CloseHandle(reader);
  // The writer's handle outlives the reader. A write through it must then fail and not report
  // success for a message that no one can read.
  EXPECT_FALSE(WriteFile(writer, "late", 4, &written, nullptr));
  CloseHandle(writer);
}

TEST_F(MailslotTest, WritersAreNotHeldUpByAReaderThatIsNotReading) {
  // Far more records than the host lets wait in a socket, written while the
  // reader does not read: each write still goes through at once.
  HANDLE reader = CreateMailslotW(path_.c_str(), 0, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  HANDLE writer = OpenWriter(path_);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(Write(writer, "record " + std::to_string(i))) << GetLastError();
  CloseHandle(writer);
  DWORD count = 0;
  ASSERT_TRUE(GetMailslotInfo(reader, nullptr, nullptr, &count, nullptr));
  // All 500 are counted before the first read, so the count covers everything written and not just
  // what one socket could hold.
  EXPECT_EQ(count, 500u);
  for (int i = 0; i < 500; ++i) ASSERT_EQ(Read(reader), "record " + std::to_string(i));
  CloseHandle(reader);
}

TEST_F(MailslotTest, AWriterWaitingForRoomIsWokenByTheReadersRead) {
  // The reader keeps at most 16 MB: records of a megabyte fill it, then the
  // host's socket; the next write that does not wait finds no room.
  HANDLE reader = CreateMailslotW(path_.c_str(), 0, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  HANDLE writer = OpenWriter(path_);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  // A record is 1 << 20, or 1,048,576 bytes, so sixteen of them make up the 16 MB.
  const std::string record(1 << 20, 'r');
  int sent = 0;
  // sent counts the records accepted before the first refusal. The cap of 64, four times the
  // reader's share, turns a missing limit into a failed test and not an endless loop.
  for (; sent < 64; ++sent) {
    // The win::ipc calls return the error code itself, so GetLastError plays no part here.
    // ERROR_TIMEOUT means there was no room.
    const DWORD result = win::ipc::WriteMailslotNoWait(writer, record.data(), static_cast<DWORD>(record.size()));
    if (result == ERROR_TIMEOUT) break;
    ASSERT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS));
  }
  ASSERT_LT(sent, 64);
  // A wait of 0 milliseconds only asks whether there is room now.
  EXPECT_EQ(win::ipc::WaitMailslotRoom(&writer, 1, 0), static_cast<DWORD>(ERROR_TIMEOUT));
  // A valid mailslot handle, but the reading end: the wait accepts writers only.
  HANDLE not_a_writer = reader;
  EXPECT_EQ(win::ipc::WaitMailslotRoom(&not_a_writer, 1, 0), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // A read makes room: the waiting writer wakes and its next write goes.
  std::thread take([&] { EXPECT_EQ(Read(reader, record.size()).size(), record.size()); });
  EXPECT_EQ(win::ipc::WaitMailslotRoom(&writer, 1, 60000), static_cast<DWORD>(ERROR_SUCCESS));
  take.join();
  // Being woken does not promise that a whole record fits, so the write is tried again and, if
  // refused for room, the wait is repeated. Any other result ends the test.
  for (;;) {
    const DWORD result = win::ipc::WriteMailslotNoWait(writer, record.data(), static_cast<DWORD>(record.size()));
    if (result == ERROR_SUCCESS) break;
    ASSERT_EQ(result, static_cast<DWORD>(ERROR_TIMEOUT));
    ASSERT_EQ(win::ipc::WaitMailslotRoom(&writer, 1, 60000), static_cast<DWORD>(ERROR_SUCCESS));
  }

  // A reader that is gone leaves nothing to wait for: the write says so.
  CloseHandle(reader);
  EXPECT_EQ(win::ipc::WaitMailslotRoom(&writer, 1, 60000), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(win::ipc::WriteMailslotNoWait(writer, "late", 4), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  CloseHandle(writer);
}

TEST_F(MailslotTest, ReaderGetsEveryRecordOfTwoWriterProcessesInOrderAndWhole) {
  // Reads wait up to 10 seconds, which gives the helper processes time to start and turns a lost
  // record into a failure and not a hang.
  HANDLE reader = CreateMailslotW(path_.c_str(), 0, 10000, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  constexpr int kRecords = 300;
  pid_t first = StartHelper({"mailslot-write", Narrow(path_), "1", std::to_string(kRecords)});
  pid_t second = StartHelper({"mailslot-write", Narrow(path_), "2", std::to_string(kRecords)});
  // The sequence number expected next from each writer. Records of the two may interleave in any
  // way, but those of one writer must arrive without gaps, repeats or swaps.
  std::map<DWORD, DWORD> next_sequence{{1, 0}, {2, 0}};
  for (int received = 0; received < 2 * kRecords; ++received) {
    DWORD size = 0;
    ASSERT_TRUE(GetMailslotInfo(reader, nullptr, &size, nullptr, nullptr));
    // MAILSLOT_NO_MESSAGE is a marker and not a size, so it must not reach the vector. In that
    // case 128 bytes are enough for whatever comes next, as the longest record is 8 + 49 = 57
    // bytes, and the read does the waiting.
    std::vector<BYTE> record(size == MAILSLOT_NO_MESSAGE ? 128 : size);
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(reader, record.data(), static_cast<DWORD>(record.size()), &read, nullptr))
        << "record " << received << " error " << GetLastError();
    // A record starts with two 4-byte numbers, the writer's and the sequence, so anything shorter
    // cannot be taken apart.
    ASSERT_GE(read, 8u);
    DWORD writer, sequence;
    std::memcpy(&writer, record.data(), 4);
    std::memcpy(&sequence, record.data() + 4, 4);
    ASSERT_TRUE(writer == 1 || writer == 2);
    ASSERT_EQ(sequence, next_sequence[writer]) << "writer " << writer;
    // The length follows from the sequence number: 8 bytes for 0, 57 for 49, and 8 again for 50. A
    // record that was cut or joined to another would not match.
    ASSERT_EQ(read, 8 + sequence % 50);
    // The rest of the record repeats the writer's number, so bytes of the other writer mixed in
    // would show.
    for (DWORD i = 8; i < read; ++i) ASSERT_EQ(record[i], writer);
    ++next_sequence[writer];
  }
  EXPECT_EQ(WaitHelper(first), 0);
  EXPECT_EQ(WaitHelper(second), 0);
  DWORD count = 1;
  GetMailslotInfo(reader, nullptr, nullptr, &count, nullptr);
  EXPECT_EQ(count, 0u);
  CloseHandle(reader);
}

TEST_F(MailslotTest, RecordsOfAnotherAccountAreNotDeliveredUnlessTheSlotAllowsThem) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a writer under another account";
  // Default security: the creator's account and root only.
  HANDLE reader = CreateMailslotW(path_.c_str(), 0, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // The helper's exit status carries the Windows error code, or 0 for success. The last two
  // arguments are the writer's number and how many records to send.
  EXPECT_EQ(WaitHelper(StartHelper({"--as-nobody", "mailslot-write", Narrow(path_), "7", "1"})),
            static_cast<int>(ERROR_ACCESS_DENIED));
  // Past the writer's check, straight to the socket: the reader drops it.
  EXPECT_EQ(WaitHelper(StartHelper({"--as-nobody", "mailslot-raw", Narrow(path_), "12"})), 0);
  HANDLE writer = OpenWriter(path_);
  ASSERT_TRUE(Write(writer, "from root"));
  CloseHandle(writer);
  DWORD count = 0;
  ASSERT_TRUE(GetMailslotInfo(reader, nullptr, nullptr, &count, nullptr));
  // Only root's record counts; the one sent straight to the socket never became a message.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(Read(reader), "from root");
  CloseHandle(reader);

  // A security descriptor given at creation admits every account.
  SECURITY_ATTRIBUTES everyone{sizeof(SECURITY_ATTRIBUTES), EveryoneDescriptor(), FALSE};
  // The name is free again because the first slot was closed, so the same path now gets the wider
  // access.
  reader = CreateMailslotW(path_.c_str(), 0, 0, &everyone);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(WaitHelper(StartHelper({"--as-nobody", "mailslot-write", Narrow(path_), "7", "1"})), 0);
  ASSERT_TRUE(GetMailslotInfo(reader, nullptr, nullptr, &count, nullptr));
  EXPECT_EQ(count, 1u);
  CloseHandle(reader);
}

TEST_F(MailslotTest, LocalNamesAreTheAccountsOwnAndRecordsTellTheirSender) {
  const std::optional<OtherAccount> nobody = UnprivilegedAccount();
  if (!nobody) GTEST_SKIP() << "needs root and an account \"nobody\" to play another user";
  ::chmod(prefix_.c_str(), 0755);
  const std::u16string id = NewId();
  const std::u16string local = u"\\\\.\\mailslot\\Local\\" + id;
  // Even a slot that admits everyone is reached under its Local\ name by
  // writers of its own account only.
  SECURITY_ATTRIBUTES everyone{sizeof(SECURITY_ATTRIBUTES), EveryoneDescriptor(), FALSE};
  HANDLE reader = CreateMailslotW(local.c_str(), 0, 0, &everyone);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  HANDLE writer = OpenWriter(local);
  ASSERT_TRUE(Write(writer, "from root"));
  CloseHandle(writer);
  char text[32];
  DWORD read = 0;
  // The uid starts at 99 and the pid at 0, neither of which is a right answer, so the values
  // checked below must come from the call.
  win::ipc::MailslotSender sender{99, 0};
  ASSERT_EQ(win::ipc::ReadMailslotRecord(reader, text, sizeof text, &read, &sender), ERROR_SUCCESS);
  EXPECT_EQ(std::string(text, read), "from root");
  EXPECT_EQ(sender.uid, 0u);
  EXPECT_EQ(sender.pid, static_cast<DWORD>(::getpid()));
  EXPECT_EQ(OpenWriter(u"\\\\.\\mailslot\\" + id), INVALID_HANDLE_VALUE);  // not the machine's name
  EXPECT_EQ(WaitHelper(StartHelper({"--as-nobody", "mailslot-write", Narrow(local), "7", "1"})),
            static_cast<int>(ERROR_FILE_NOT_FOUND));
  // The other account has a slot of that name of its own, in its folder.
  EXPECT_EQ(WaitHelper(StartHelper({"--as-nobody", "mailslot-own", Narrow(local)})), 0);
  DWORD count = 1;
  ASSERT_TRUE(GetMailslotInfo(reader, nullptr, nullptr, &count, nullptr));
  EXPECT_EQ(count, 0u);
  CloseHandle(reader);
  const auto folders = prefix_ / "run" / "mailslot";
  // Each account's folder is named after its uid, belongs to it and is closed to others. lstat
  // does not follow links, so a link in the folder's place would fail the directory check.
  for (unsigned uid : {0u, static_cast<unsigned>(nobody->uid)}) {
    struct stat st {};
    ASSERT_EQ(::lstat((folders / std::to_string(uid)).c_str(), &st), 0) << uid;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  // A link planted where the account's folder goes is not followed.
  const auto own = folders / std::to_string(nobody->uid);
  std::filesystem::remove_all(own);
  std::filesystem::create_directory_symlink(folders, own);
  EXPECT_EQ(WaitHelper(StartHelper({"--as-nobody", "mailslot-own", Narrow(local)})),
            static_cast<int>(ERROR_ACCESS_DENIED));
  // Removes the link itself; the folder it points to stays.
  std::filesystem::remove(own);
}

// A reader that ended without closing its slot (killed, or gone without
// its destructors) leaves nothing for long: a writer that finds no reader,
// or the next slot made in that folder, removes its files, and its name is
// free again. Root removes another account's too.
TEST_F(MailslotTest, AReaderThatEndedWithoutClosingLeavesNothingBehind) {
  // The two flags give four cases: whose slot was abandoned, and what comes across it first.
  struct Case {
    bool other_account;
    bool writer_finds_it;  // else the next slot made
  };
  for (const Case& c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    SCOPED_TRACE(std::string(c.other_account ? "another account's" : "own") +
                 (c.writer_finds_it ? ", found by a writer" : ", found by the next slot"));
    // Without root the two cases with another account are passed over, while the two with the
    // test's own account still run.
    if (c.other_account && ::geteuid() != 0) continue;
    const std::size_t before = FilesThere();
    const std::u16string dead = u"\\\\.\\mailslot\\" + NewId();
    std::vector<std::string> args = {"mailslot-abandon", Narrow(dead)};
    if (c.other_account) args.insert(args.begin(), "--as-nobody");
    ASSERT_EQ(WaitHelper(StartHelper(args)), 0);
    // An abandoned slot leaves two entries behind. The counts below rest on that number.
    ASSERT_EQ(FilesThere(), before + 2);
    if (c.writer_finds_it) {
      EXPECT_EQ(CreateFileW(dead.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                INVALID_HANDLE_VALUE);
      // The failed open has also cleaned up: both entries are gone before any new slot is made.
      EXPECT_EQ(FilesThere(), before);
    } else {
      HANDLE next = CreateMailslotW((u"\\\\.\\mailslot\\" + NewId()).c_str(), 0, 0, nullptr);
      ASSERT_NE(next, INVALID_HANDLE_VALUE);
      // Two entries went and two came. Had the dead slot's files stayed, the count would be before
      // + 4.
      EXPECT_EQ(FilesThere(), before + 2);  // the new slot's alone
      CloseHandle(next);
    }
    HANDLE again = CreateMailslotW(dead.c_str(), 0, 0, nullptr);
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    if (again != INVALID_HANDLE_VALUE) CloseHandle(again);
    EXPECT_EQ(FilesThere(), before);
  }
}

}  // namespace
