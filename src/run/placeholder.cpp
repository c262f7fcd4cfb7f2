namespace tarvelin {}
