#include <gtest/gtest.h>

#include "sessions/delete_status.hpp"

TEST(DeleteStatus, JsonAndLogNames) {
    using sessions::DeleteStatus;
    EXPECT_EQ(sessions::to_json_name(DeleteStatus::server_deleted), "server_deleted");
    EXPECT_EQ(sessions::to_json_name(DeleteStatus::undone), "undone");
    EXPECT_EQ(sessions::to_log_name(DeleteStatus::local_deleted), "LocalDeleted");
    EXPECT_EQ(sessions::to_log_name(DeleteStatus::partial), "Partial");
    EXPECT_EQ(sessions::to_log_name(DeleteStatus::failed), "Failed");
}
