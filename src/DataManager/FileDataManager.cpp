#include "FileDataManager.h"

CFileDataManager::CFileDataManager() = default;

CFileDataManager::~CFileDataManager() = default;
