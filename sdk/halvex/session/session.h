// Package session: environment and shared-file settings, and sessions that hand out client configurations.
#pragma once
