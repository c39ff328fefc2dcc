#include <gtest/gtest.h>

#include "tessalo/data/sessions/delete_status.hpp"

TEST(DeleteStatus, JsonAndLogNames) {
    using sessions::DeleteStatus;
    EXPECT_EQ(sessions::to_json_name(DeleteStatus::server_deleted), "server_deleted");
    EXPECT_EQ(sessions::to_json_name(DeleteStatus::undone), "undone");
    EXPECT_EQ(sessions::to_log_name(DeleteStatus::local_deleted), "LocalDeleted");
    EXPECT_EQ(sessions::to_log_name(DeleteStatus::partial), "Partial");
    EXPECT_EQ(sessions::to_log_name(DeleteStatus::failed), "Failed");
}

TEST(DeleteStatus, ReadsBackItsJsonName) {
    for (auto status : {sessions::DeleteStatus::server_deleted, sessions::DeleteStatus::local_deleted,
                        sessions::DeleteStatus::partial, sessions::DeleteStatus::failed, sessions::DeleteStatus::undone}) {
        EXPECT_EQ(sessions::from_json_name(sessions::to_json_name(status)), status);
    }
    EXPECT_FALSE(sessions::from_json_name("LocalDeleted")) << "only the JSON form is read";
}
