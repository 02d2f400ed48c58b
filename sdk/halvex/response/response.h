// Package response: the answer envelope, ResponseMetadata and the platform error records.
#pragma once
