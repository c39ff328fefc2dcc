#include <gtest/gtest.h>

#include "tessalo/data/sessions/delete_status.hpp"

TEST(DeleteStatus, WireAndLogNames) {
    using sessions::DeleteStatus;
    EXPECT_EQ(sessions::to_string(DeleteStatus::server_deleted), "server_deleted");
    EXPECT_EQ(sessions::to_string(DeleteStatus::local_deleted), "local_deleted");
    EXPECT_EQ(sessions::to_string(DeleteStatus::undone), "undone");
    EXPECT_EQ(sessions::to_log_name(DeleteStatus::local_deleted), "LocalDeleted");
    EXPECT_EQ(sessions::to_log_name(DeleteStatus::partial), "Partial");
    EXPECT_EQ(sessions::to_log_name(DeleteStatus::failed), "Failed");
}
