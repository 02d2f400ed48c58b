// Package base of the older signing SDK: service records and the small service-client frame.
#pragma once
