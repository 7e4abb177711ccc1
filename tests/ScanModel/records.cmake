# Protocol records: byte-exact commands and zero-filled replies.
rq_add_test(protocol_records_test LABELS unit SOURCES RecordsTest.cpp LIBS rq::ScanModel TIMEOUT 60)
