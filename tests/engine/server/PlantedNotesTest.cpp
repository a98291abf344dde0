// A server's database whose folder a local user may write: a rename note
// that user put there (the new end of a move, naming the folder of the
// server's database "Daten" as the old end) must not move a table of
// "Daten" into it when a client opens that database. Before, the server's
// opening moved the table, and a client with no rights on "Daten" read it.
#include "tests/engine/server/DatabaseServer.h"
#include "tests/support/SharedBookFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <zlib.h>

namespace kvx::test {
namespace {

void PlantedServerPut(std::string& image, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        image += static_cast<char>(value >> (8 * i));
}

void PlantedServerName(std::string& image, const std::string& name)
{
    PlantedServerPut(image, name.size(), 2);
    image += name;
}

TEST(PlantedServerNotes, ANoteInAFolderOthersMayWriteMovesNoTableOfAnotherDatabase)
{
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "only root can start a child as another user";
    const TSharedBookFolder folders(02775);
    ASSERT_TRUE(folders.Ok());
    DatabaseServer zentrale({{1, "Meier", "Bonn", "geheim"}});
    bool dirError = false;
    zentrale.server.Config().AddDatabase("Offen", "", folders.Shared, dirError);
    zentrale.server.Config().AddUser("gast", "gast", "", false, 5);
    zentrale.server.Config().AddDatabaseUser("Offen", "gast", kvx::server::AdminRights);

    // The new end of a move from "Daten" to here, as the engine writes one
    // (kind 1, the old folder, the renames, no deletions, CRC-32).
    std::string note = "KVX-TRN1";
    note += '\x01';
    PlantedServerName(note, zentrale.Folder() + "/");
    PlantedServerPut(note, 2, 4);
    for (const char* extension : {".idx", ".dat"}) {
        PlantedServerName(note, std::string("Adressen") + extension);
        PlantedServerName(note, std::string("Beute") + extension);
    }
    PlantedServerPut(note, 0, 4);
    PlantedServerPut(note, static_cast<std::uint32_t>(::crc32(::crc32(0L, Z_NULL, 0),
                                                              reinterpret_cast<const Bytef*>(note.data()),
                                                              static_cast<uInt>(note.size()))),
                     4);
    // Prepared here: the child, forked beside the server's threads, only
    // makes the file.
    const std::string noteFile = folders.SharedFile("Beute.dat-ren");
    const char* const notePath = noteFile.c_str();
    const int planted = RunAsOtherUserForExitCode([&] {
        const int fd = ::open(notePath, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && ::write(fd, note.data(), note.size()) == static_cast<ssize_t>(note.size());
        if (fd >= 0)
            ::close(fd);
        return written ? 0 : 1;
    });
    ASSERT_EQ(planted, 0);

    {
        auto guest = zentrale.Client("gast", "gast");
        guest->OpenDatabase("Offen", {}, false, false, true);
    }
    EXPECT_TRUE(std::filesystem::exists(zentrale.Folder() + "/Adressen.dat"));
    EXPECT_TRUE(std::filesystem::exists(zentrale.Folder() + "/Adressen.idx"));
    EXPECT_FALSE(std::filesystem::exists(folders.SharedFile("Beute.dat")));
    EXPECT_FALSE(std::filesystem::exists(folders.SharedFile("Beute.idx")));
    EXPECT_TRUE(std::filesystem::exists(noteFile)) << "the note is left alone";
    auto admin = zentrale.Client();
    EXPECT_EQ(DatabaseServer::Daten(*admin).TableExists("Adressen", false, false), true);
}

} // namespace
} // namespace kvx::test
